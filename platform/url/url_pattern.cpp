#include "platform/url/url_pattern.h"

#include <algorithm>
#include <array>

#include "platform/base/try.h"
#include "platform/regex/utf8.h"
#include "platform/url/url_pattern_canonicalize.h"
#include "platform/url/url_pattern_init.h"

namespace kelo::url {

namespace {

kelo::Unexpected<UrlPatternError> type_error(std::string message) {
  return kelo::unexpected(UrlPatternError{std::move(message)});
}

// "Hostname pattern is an IPv6 address".
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // 1. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 2-3. "[", or an escaped or grouped "[".
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace

// ---------------------------------------------------------------------------
// Components

UrlPatternComponent::UrlPatternComponent(regex::RegExp regexp, std::string pattern_string,
                                         std::string regular_expression_string,
                                         std::vector<std::string> group_name_list, bool has_regexp_groups)
    : regexp_(std::move(regexp)),
      pattern_string_(std::move(pattern_string)),
      regular_expression_string_(std::move(regular_expression_string)),
      group_name_list_(std::move(group_name_list)),
      has_regexp_groups_(has_regexp_groups) {
  const auto& named = regexp_.named_groups();
  for (std::size_t capture = 1; capture <= named.size() && capture_of_name_.size() < group_name_list_.size();
       ++capture) {
    if (!named[capture - 1]) capture_of_name_.push_back(capture);
  }
}

// "Compile a component" (§1.3).
kelo::Result<UrlPatternComponent, UrlPatternError> UrlPatternComponent::compile(
    std::string_view input, const EncodingCallback& encoding_callback, const PatternOptions& options) {
  // 1. Let part list be the result of running parse a pattern string.
  const std::vector<Part> parts = KELO_TRY(parse_pattern_string(input, options, encoding_callback));
  // 2. Generate the regular expression string and the name list.
  RegexAndNames generated = generate_regular_expression_and_name_list(parts, options);
  // 3-6. Compile it with the flags "v" or "vi"; a syntax error is a TypeError.
  auto regexp =
      regex::RegExp::compile(regex::to_code_points(generated.regular_expression),
                             options.ignore_case ? regex::RegExpCase::insensitive : regex::RegExpCase::sensitive);
  if (!regexp) return type_error(std::move(regexp.error()));
  // 7. Let pattern string be the result of running generate a pattern string.
  std::string pattern_string = generate_pattern_string(parts, options);
  // 8-9. Whether any part is a custom regular expression.
  const bool has_regexp_groups =
      std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.type == PartType::regexp; });
  // 10. Return a new component.
  return UrlPatternComponent(std::move(*regexp), std::move(pattern_string), std::move(generated.regular_expression),
                             std::move(generated.name_list), has_regexp_groups);
}

bool UrlPatternComponent::matches(std::string_view input) const {
  return regexp_.exec(regex::to_code_points(input)).status == regex::RegExpStatus::match;
}

// "Create a component match result".
std::optional<UrlPatternComponentResult> UrlPatternComponent::exec(std::string_view input) const {
  const std::u32string code_points = regex::to_code_points(input);
  regex::RegExpExecResult r = regexp_.exec(code_points);
  if (r.status != regex::RegExpStatus::match) return std::nullopt;
  UrlPatternComponentResult result;
  result.input = std::string(input);
  for (std::size_t i = 0; i < group_name_list_.size(); ++i) {
    std::optional<std::string> value;
    if (i < capture_of_name_.size()) {
      const auto& span = r.match.groups[capture_of_name_[i]];
      if (span) {
        value = regex::to_utf8(std::u32string_view(code_points).substr(span->first, span->second - span->first));
      }
    }
    result.groups.emplace_back(group_name_list_[i], std::move(value));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Construction (§1.4 "create")

UrlPattern::UrlPattern(UrlPatternComponent protocol, UrlPatternComponent username, UrlPatternComponent password,
                       UrlPatternComponent hostname, UrlPatternComponent port, UrlPatternComponent pathname,
                       UrlPatternComponent search, UrlPatternComponent hash)
    : protocol_(std::move(protocol)),
      username_(std::move(username)),
      password_(std::move(password)),
      hostname_(std::move(hostname)),
      port_(std::move(port)),
      pathname_(std::move(pathname)),
      search_(std::move(search)),
      hash_(std::move(hash)) {}

// Steps 4 to 19 of "create": processing the component texts as a pattern and
// compiling each component.
kelo::Result<UrlPattern, UrlPatternError> compile_url_pattern(const UrlPatternInit& components,
                                                              UrlPatternOptions options) {
  // 4. Let processedInit be the result of process a URLPatternInit given init,
  //    "pattern", and null for every component.
  UrlPatternInit processed = KELO_TRY(process_url_pattern_init(components, InitType::pattern, UrlPatternInit{}));
  // 5. Every component left out matches anything.
  for (auto* slot : {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
                     &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    if (!*slot) *slot = "*";
  }
  // 6. A special scheme's default port is the empty port.
  if (is_special_scheme(*processed.protocol)) {
    const auto default_port = default_port_of_scheme(*processed.protocol);
    if (default_port && *processed.port == std::to_string(*default_port)) processed.port = std::string();
  }

  // 7-10. A new URL pattern with its protocol, username and password components.
  UrlPatternComponent protocol =
      KELO_TRY(UrlPatternComponent::compile(*processed.protocol, canonicalize_protocol, default_options()));
  UrlPatternComponent username =
      KELO_TRY(UrlPatternComponent::compile(*processed.username, canonicalize_username, default_options()));
  UrlPatternComponent password =
      KELO_TRY(UrlPatternComponent::compile(*processed.password, canonicalize_password, default_options()));
  // 11-12. The hostname component, canonicalized as an IPv6 address when it is one.
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6_address(*processed.hostname)
          ? EncodingCallback(canonicalize_ipv6_hostname)
          : EncodingCallback([](std::string_view v) { return canonicalize_hostname(v); });
  UrlPatternComponent hostname =
      KELO_TRY(UrlPatternComponent::compile(*processed.hostname, hostname_callback, hostname_options()));
  // 13. The port component.
  UrlPatternComponent port = KELO_TRY(UrlPatternComponent::compile(
      *processed.port, [](std::string_view v) { return canonicalize_port(v); }, default_options()));

  // 14. Let compileOptions be a copy of the default options with ignore case
  //     set to options["ignoreCase"].
  PatternOptions compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  // 15-16. The pathname component: a path of segments under a special scheme,
  //        an opaque path otherwise.
  std::optional<UrlPatternComponent> pathname;
  if (protocol_component_matches_special_scheme(protocol)) {
    PatternOptions path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    pathname = KELO_TRY(UrlPatternComponent::compile(*processed.pathname, canonicalize_pathname, path_options));
  } else {
    pathname =
        KELO_TRY(UrlPatternComponent::compile(*processed.pathname, canonicalize_opaque_pathname, compile_options));
  }
  // 17-18. The search and hash components.
  UrlPatternComponent search =
      KELO_TRY(UrlPatternComponent::compile(*processed.search, canonicalize_search, compile_options));
  UrlPatternComponent hash =
      KELO_TRY(UrlPatternComponent::compile(*processed.hash, canonicalize_hash, compile_options));
  // 19. Return urlPattern.
  return UrlPattern(std::move(protocol), std::move(username), std::move(password), std::move(hostname), std::move(port),
                    std::move(*pathname), std::move(search), std::move(hash));
}

kelo::Result<UrlPattern, UrlPatternError> UrlPattern::create(std::string_view input,
                                                             std::optional<std::string_view> base_url,
                                                             UrlPatternOptions options) {
  // 2.1. Let init be the result of running parse a constructor string given input.
  UrlPatternInit init = KELO_TRY(parse_constructor_string(input));
  // 2.2. If baseURL is null and init["protocol"] does not exist, then throw a TypeError.
  if (!base_url && !init.protocol) {
    return type_error("a relative pattern needs a base URL: '" + std::string(input) + "'");
  }
  // 2.3. If baseURL is not null, set init["baseURL"] to baseURL.
  if (base_url) init.base_url = std::string(*base_url);
  // 4-19.
  return compile_url_pattern(init, options);
}

kelo::Result<UrlPattern, UrlPatternError> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  // 3. Component texts take no separate base URL; the rest is as for a string.
  return compile_url_pattern(init, options);
}

bool UrlPattern::has_regexp_groups() const noexcept {
  return protocol_.has_regexp_groups() || username_.has_regexp_groups() || password_.has_regexp_groups() ||
         hostname_.has_regexp_groups() || port_.has_regexp_groups() || pathname_.has_regexp_groups() ||
         search_.has_regexp_groups() || hash_.has_regexp_groups();
}

// ---------------------------------------------------------------------------
// Matching (§1.4 "match")

// Steps 13 to 32: each component's regular expression over its value; null
// when any does not match.
std::optional<UrlPatternResult> UrlPattern::match_components(const Components& v) const {
  UrlPatternResult result;
  const std::array<std::pair<const UrlPatternComponent*, std::pair<const std::string*, UrlPatternComponentResult*>>, 8>
      table{{
          {&protocol_, {&v.protocol, &result.protocol}},
          {&username_, {&v.username, &result.username}},
          {&password_, {&v.password, &result.password}},
          {&hostname_, {&v.hostname, &result.hostname}},
          {&port_, {&v.port, &result.port}},
          {&pathname_, {&v.pathname, &result.pathname}},
          {&search_, {&v.search, &result.search}},
          {&hash_, {&v.hash, &result.hash}},
      }};
  for (const auto& [component, io] : table) {
    auto r = component->exec(*io.first);
    if (!r) return std::nullopt;
    *io.second = std::move(*r);
  }
  return result;
}

kelo::Result<std::optional<UrlPatternResult>, UrlPatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  // 1-8. The component values, each the empty string to begin with.
  Components values;
  // 9-10. Let inputs be a list holding input.
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // 11.1. Component texts take no base URL.
    if (base_url) return type_error("a base URL cannot be given with component texts");
    // 11.2. Process them as a URL's; a failure there is no match.
    const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = process_url_pattern_init(*init, InitType::url, empty);
    if (!applied) return std::optional<UrlPatternResult>();
    // 11.3-10.
    values = Components{*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                        *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
  } else {
    // 12.1-2. Parse the base URL when given; failure is no match.
    const std::string& text = std::get<std::string>(input);
    std::optional<Url> base;
    if (base_url) {
      inputs.emplace_back(std::string(*base_url));
      auto parsed_base = parse(*base_url);
      if (!parsed_base) return std::optional<UrlPatternResult>();
      base = std::move(*parsed_base);
    }
    // 12.3. Parse the input against it; failure is no match.
    auto url = parse(text, base ? &*base : nullptr);
    if (!url) return std::optional<UrlPatternResult>();
    // 12.4-11. The URL's components, serialized.
    values = Components{std::string(url->scheme()),
                        std::string(url->username()),
                        std::string(url->password()),
                        std::string(url->hostname()),
                        url->port() ? std::to_string(*url->port()) : std::string(),
                        std::string(url->pathname()),
                        std::string(url->query().value_or("")),
                        std::string(url->fragment().value_or(""))};
  }
  // 13-32.
  auto result = match_components(values);
  if (result) result->inputs = std::move(inputs);
  return result;
}

kelo::Result<bool, UrlPatternError> UrlPattern::test(const UrlPatternInput& input,
                                                     std::optional<std::string_view> base_url) const {
  return KELO_TRY(exec(input, base_url)).has_value();
}

bool UrlPattern::matches(const Url& url) const {
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) && password_.matches(url.password()) &&
         hostname_.matches(url.hostname()) && port_.matches(port) && pathname_.matches(url.pathname()) &&
         search_.matches(url.query().value_or("")) && hash_.matches(url.fragment().value_or(""));
}

}  // namespace kelo::url
