#include "platform/url/url_pattern.h"

#include <algorithm>
#include <array>

#include "platform/url/url_pattern_canonicalize.h"
#include "platform/url/url_pattern_tokenizer.h"

namespace kelo::url {

namespace {

kelo::Unexpected<UrlPatternError> type_error(std::string message) {
  return kelo::unexpected(UrlPatternError{std::move(message)});
}

constexpr std::array<std::string_view, 6> special_schemes{"ftp", "file", "http", "https", "ws", "wss"};

bool is_special(std::string_view scheme) {
  return std::find(special_schemes.begin(), special_schemes.end(), scheme) != special_schemes.end();
}

bool protocol_component_matches_special_scheme(const UrlPatternComponent& protocol) {
  return std::any_of(special_schemes.begin(), special_schemes.end(),
                     [&](std::string_view scheme) { return protocol.matches(scheme); });
}

}  // namespace

// ---------------------------------------------------------------------------
// Components

UrlPatternComponent::UrlPatternComponent(RegExp regexp, std::string pattern_string,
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
  auto parts = parse_pattern_string(input, options, encoding_callback);
  if (!parts) return kelo::unexpected(std::move(parts.error()));
  RegexAndNames generated = generate_regular_expression_and_name_list(*parts, options);
  auto regexp = RegExp::compile(to_code_points(generated.regular_expression),
                                options.ignore_case ? RegExpCase::insensitive : RegExpCase::sensitive);
  if (!regexp) return type_error(std::move(regexp.error()));
  std::string pattern_string = generate_pattern_string(*parts, options);
  const bool has_regexp_groups =
      std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.type == PartType::regexp; });
  return UrlPatternComponent(std::move(*regexp), std::move(pattern_string), std::move(generated.regular_expression),
                             std::move(generated.name_list), has_regexp_groups);
}

bool UrlPatternComponent::matches(std::string_view input) const {
  return regexp_.exec(to_code_points(input)).status == RegExpStatus::match;
}

// "Create a component match result".
std::optional<UrlPatternComponentResult> UrlPatternComponent::exec(std::string_view input) const {
  const std::u32string code_points = to_code_points(input);
  RegExpExecResult r = regexp_.exec(code_points);
  if (r.status != RegExpStatus::match) return std::nullopt;
  UrlPatternComponentResult result;
  result.input = std::string(input);
  for (std::size_t i = 0; i < group_name_list_.size(); ++i) {
    std::optional<std::string> value;
    if (i < capture_of_name_.size()) {
      const auto& span = r.match.groups[capture_of_name_[i]];
      if (span) {
        value = to_utf8(std::u32string_view(code_points).substr(span->first, span->second - span->first));
      }
    }
    result.groups.emplace_back(group_name_list_[i], std::move(value));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Constructor strings (§3.2)

namespace {

enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  kelo::Result<UrlPatternInit, UrlPatternError> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == State::init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            if (auto r = compute_protocol_matches_special_scheme_flag(); !r) return kelo::unexpected(r.error());
            State next_state = State::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::authority:
          if (is_identity_terminator()) {
            rewind_and_set_state(State::username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::hostname);
          }
          break;
        case State::username:
          if (is_password_prefix()) {
            change_state(State::password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          if (is_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            if (hostname_ipv6_bracket_depth_ > 0) --hostname_ipv6_bracket_depth_;
          } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_pathname_start()) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_pathname_start()) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  std::optional<std::string>* component_of(State state) {
    switch (state) {
      case State::protocol:
        return &result_.protocol;
      case State::username:
        return &result_.username;
      case State::password:
        return &result_.password;
      case State::hostname:
        return &result_.hostname;
      case State::port:
        return &result_.port;
      case State::pathname:
        return &result_.pathname;
      case State::search:
        return &result_.search;
      case State::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(State new_state, std::size_t skip) {
    if (auto* component = component_of(state_)) *component = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority || state_ == State::username ||
                               state_ == State::password;
      const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      const bool before_search = before_path || state_ == State::pathname;
      if (before_host &&
          (new_state == State::port || new_state == State::pathname || new_state == State::search ||
           new_state == State::hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_path && (new_state == State::search || new_state == State::hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (before_search && new_state == State::hash && !result_.search) result_.search = std::string();
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the end token
  }
  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') && is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    if (tokens_[token_index_].value != U"?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
             previous.type == TokenType::close || previous.type == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = token.index;
    if (end <= start) return std::string();
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  kelo::Result<void, UrlPatternError> compute_protocol_matches_special_scheme_flag() {
    const std::string protocol_string = make_component_string();
    auto component = UrlPatternComponent::compile(protocol_string, canonicalize_protocol, default_options());
    if (!component) return kelo::unexpected(std::move(component.error()));
    if (protocol_component_matches_special_scheme(*component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

kelo::Result<UrlPatternInit, UrlPatternError> parse_constructor_string(std::string_view input) {
  std::u32string code_points = to_code_points(input);
  auto tokens = tokenize(code_points, TokenizePolicy::lenient);
  if (!tokens) return type_error(std::move(tokens.error().message));
  return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

// ---------------------------------------------------------------------------
// Processing component texts (§3.3)

namespace {

enum class InitType { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// "Process a URLPatternInit" with the eight defaults given or absent.
kelo::Result<UrlPatternInit, UrlPatternError> process_init(const UrlPatternInit& init, InitType type,
                                                           const UrlPatternInit& defaults) {
  UrlPatternInit result = defaults;
  result.base_url.reset();
  std::optional<Url> base_url;
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    if (!parsed) return type_error("invalid base URL '" + *init.base_url + "'");
    base_url = std::move(*parsed);
    const Url& base = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!init.protocol && !init.hostname) result.hostname = process_base_url_string(base.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base.port() ? std::to_string(*base.port()) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }
  auto assign = [](std::optional<std::string>& slot, CanonicalResult value) -> kelo::Result<void, UrlPatternError> {
    if (!value) return kelo::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
  };
  if (init.protocol) {
    std::string_view stripped = *init.protocol;
    if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
    if (auto r = assign(result.protocol, type == InitType::pattern ? CanonicalResult(std::string(stripped))
                                                                   : canonicalize_protocol(stripped));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  if (init.username) {
    if (auto r = assign(result.username, type == InitType::pattern ? CanonicalResult(*init.username)
                                                                   : canonicalize_username(*init.username));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  if (init.password) {
    if (auto r = assign(result.password, type == InitType::pattern ? CanonicalResult(*init.password)
                                                                   : canonicalize_password(*init.password));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  if (init.hostname) {
    if (auto r =
            assign(result.hostname, type == InitType::pattern ? CanonicalResult(*init.hostname)
                                                              : canonicalize_hostname(*init.hostname, result.protocol));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  const std::string result_protocol = result.protocol.value_or("");
  if (init.port) {
    if (auto r = assign(result.port, type == InitType::pattern ? CanonicalResult(*init.port)
                                                               : canonicalize_port(*init.port, result_protocol));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    CanonicalResult processed = CanonicalResult(pathname);
    if (type != InitType::pattern) {
      processed = (is_special(result_protocol) || result_protocol.empty()) ? canonicalize_pathname(pathname)
                                                                           : canonicalize_opaque_pathname(pathname);
    }
    if (auto r = assign(result.pathname, std::move(processed)); !r) return kelo::unexpected(std::move(r.error()));
  }
  if (init.search) {
    std::string_view stripped = *init.search;
    if (!stripped.empty() && stripped.front() == '?') stripped.remove_prefix(1);
    if (auto r = assign(result.search, type == InitType::pattern ? CanonicalResult(std::string(stripped))
                                                                 : canonicalize_search(stripped));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  if (init.hash) {
    std::string_view stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.remove_prefix(1);
    if (auto r = assign(result.hash, type == InitType::pattern ? CanonicalResult(std::string(stripped))
                                                               : canonicalize_hash(stripped));
        !r) {
      return kelo::unexpected(std::move(r.error()));
    }
  }
  return result;
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace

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

kelo::Result<UrlPattern, UrlPatternError> compile_url_pattern(const UrlPatternInit& components,
                                                              UrlPatternOptions options) {
  auto processed_or = process_init(components, InitType::pattern, UrlPatternInit{});
  if (!processed_or) return kelo::unexpected(std::move(processed_or.error()));
  UrlPatternInit& processed = *processed_or;
  for (auto* slot : {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
                     &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    if (!*slot) *slot = "*";
  }
  if (is_special(*processed.protocol)) {
    const auto default_port = default_port_of_scheme(*processed.protocol);
    if (default_port && *processed.port == std::to_string(*default_port)) processed.port = std::string();
  }

  auto protocol = UrlPatternComponent::compile(*processed.protocol, canonicalize_protocol, default_options());
  if (!protocol) return kelo::unexpected(std::move(protocol.error()));
  auto username = UrlPatternComponent::compile(*processed.username, canonicalize_username, default_options());
  if (!username) return kelo::unexpected(std::move(username.error()));
  auto password = UrlPatternComponent::compile(*processed.password, canonicalize_password, default_options());
  if (!password) return kelo::unexpected(std::move(password.error()));
  const EncodingCallback hostname_callback =
      hostname_pattern_is_ipv6_address(*processed.hostname)
          ? EncodingCallback(canonicalize_ipv6_hostname)
          : EncodingCallback([](std::string_view v) { return canonicalize_hostname(v); });
  auto hostname = UrlPatternComponent::compile(*processed.hostname, hostname_callback, hostname_options());
  if (!hostname) return kelo::unexpected(std::move(hostname.error()));
  auto port = UrlPatternComponent::compile(
      *processed.port, [](std::string_view v) { return canonicalize_port(v); }, default_options());
  if (!port) return kelo::unexpected(std::move(port.error()));

  PatternOptions compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  kelo::Result<UrlPatternComponent, UrlPatternError> pathname = type_error("");
  if (protocol_component_matches_special_scheme(*protocol)) {
    PatternOptions path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    pathname = UrlPatternComponent::compile(*processed.pathname, canonicalize_pathname, path_options);
  } else {
    pathname = UrlPatternComponent::compile(*processed.pathname, canonicalize_opaque_pathname, compile_options);
  }
  if (!pathname) return kelo::unexpected(std::move(pathname.error()));
  auto search = UrlPatternComponent::compile(*processed.search, canonicalize_search, compile_options);
  if (!search) return kelo::unexpected(std::move(search.error()));
  auto hash = UrlPatternComponent::compile(*processed.hash, canonicalize_hash, compile_options);
  if (!hash) return kelo::unexpected(std::move(hash.error()));
  return UrlPattern(std::move(*protocol), std::move(*username), std::move(*password), std::move(*hostname),
                    std::move(*port), std::move(*pathname), std::move(*search), std::move(*hash));
}

kelo::Result<UrlPattern, UrlPatternError> UrlPattern::create(std::string_view input,
                                                             std::optional<std::string_view> base_url,
                                                             UrlPatternOptions options) {
  auto init = parse_constructor_string(input);
  if (!init) return kelo::unexpected(std::move(init.error()));
  if (!base_url && !init->protocol) {
    return type_error("a relative pattern needs a base URL: '" + std::string(input) + "'");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return compile_url_pattern(*init, options);
}

kelo::Result<UrlPattern, UrlPatternError> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  return compile_url_pattern(init, options);
}

bool UrlPattern::has_regexp_groups() const noexcept {
  return protocol_.has_regexp_groups() || username_.has_regexp_groups() || password_.has_regexp_groups() ||
         hostname_.has_regexp_groups() || port_.has_regexp_groups() || pathname_.has_regexp_groups() ||
         search_.has_regexp_groups() || hash_.has_regexp_groups();
}

// ---------------------------------------------------------------------------
// Matching (§1.4 "match")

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
  Components values;
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return type_error("a base URL cannot be given with component texts");
    const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = process_init(*init, InitType::url, empty);
    if (!applied) return std::optional<UrlPatternResult>();
    values = Components{*applied->protocol, *applied->username, *applied->password, *applied->hostname,
                        *applied->port,     *applied->pathname, *applied->search,   *applied->hash};
  } else {
    const std::string& text = std::get<std::string>(input);
    std::optional<Url> base;
    if (base_url) {
      inputs.emplace_back(std::string(*base_url));
      auto parsed_base = parse(*base_url);
      if (!parsed_base) return std::optional<UrlPatternResult>();
      base = std::move(*parsed_base);
    }
    auto url = parse(text, base ? &*base : nullptr);
    if (!url) return std::optional<UrlPatternResult>();
    values = Components{std::string(url->scheme()),
                        std::string(url->username()),
                        std::string(url->password()),
                        std::string(url->hostname()),
                        url->port() ? std::to_string(*url->port()) : std::string(),
                        std::string(url->pathname()),
                        std::string(url->query().value_or("")),
                        std::string(url->fragment().value_or(""))};
  }
  auto result = match_components(values);
  if (result) result->inputs = std::move(inputs);
  return result;
}

kelo::Result<bool, UrlPatternError> UrlPattern::test(const UrlPatternInput& input,
                                                     std::optional<std::string_view> base_url) const {
  auto r = exec(input, base_url);
  if (!r) return kelo::unexpected(std::move(r.error()));
  return r->has_value();
}

bool UrlPattern::matches(const Url& url) const {
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) && password_.matches(url.password()) &&
         hostname_.matches(url.hostname()) && port_.matches(port) && pathname_.matches(url.pathname()) &&
         search_.matches(url.query().value_or("")) && hash_.matches(url.fragment().value_or(""));
}

}  // namespace kelo::url
