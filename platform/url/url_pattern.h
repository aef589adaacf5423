// WHATWG URL Pattern Standard: constructing URL patterns from a constructor
// string or from component texts, and matching URLs against them.
//
// A UrlPattern is an immutable value: copy it freely (the compiled regular
// expressions are shared), and test/exec it from any thread concurrently.
// Component regular expressions use JavaScript's "v" flag semantics (see
// platform/regex/regexp.h); a match that exceeds the engine's step budget counts
// as no match.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/regex/regexp.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern_error.h"
#include "platform/url/url_pattern_parser.h"

namespace kelo::url {

// URLPatternInit: each component absent or a text (which may be empty).
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// What test() and exec() accept: a URL text or component texts.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

// The standard's URLPatternComponentResult: the component's input and one
// entry per group, in the pattern's order; nullopt for a group that did not
// participate (JavaScript's undefined).
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// One compiled component (§1.3 "component").
class UrlPatternComponent {
 public:
  [[nodiscard]] static kelo::Result<UrlPatternComponent, UrlPatternError> compile(
      std::string_view input, const EncodingCallback& encoding_callback, const PatternOptions& options);

  const std::string& pattern_string() const noexcept { return pattern_string_; }
  const std::string& regular_expression_string() const noexcept { return regular_expression_string_; }
  const std::vector<std::string>& group_name_list() const noexcept { return group_name_list_; }
  bool has_regexp_groups() const noexcept { return has_regexp_groups_; }

  // Whether the component's regular expression matches `input` (UTF-8).
  bool matches(std::string_view input) const;
  // The component match result, or nullopt when it does not match.
  std::optional<UrlPatternComponentResult> exec(std::string_view input) const;

 private:
  UrlPatternComponent(regex::RegExp regexp, std::string pattern_string, std::string regular_expression_string,
                      std::vector<std::string> group_name_list, bool has_regexp_groups);

  regex::RegExp regexp_;
  std::string pattern_string_;
  std::string regular_expression_string_;
  std::vector<std::string> group_name_list_;
  // Capture number of each entry of group_name_list_: the pattern's own groups
  // are the unnamed captures; named groups inside custom regexps are skipped.
  std::vector<std::size_t> capture_of_name_;
  bool has_regexp_groups_ = false;
};

class UrlPattern {
 public:
  // new URLPattern(input, baseURL, options) with a constructor string.
  [[nodiscard]] static kelo::Result<UrlPattern, UrlPatternError> create(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt, UrlPatternOptions options = {});
  // new URLPattern(init, options).
  [[nodiscard]] static kelo::Result<UrlPattern, UrlPatternError> create(const UrlPatternInit& init,
                                                                        UrlPatternOptions options = {});

  // test() and exec(); the error is the standard's TypeError (component
  // texts given together with a base URL).
  [[nodiscard]] kelo::Result<bool, UrlPatternError> test(const UrlPatternInput& input,
                                                         std::optional<std::string_view> base_url = std::nullopt) const;
  [[nodiscard]] kelo::Result<std::optional<UrlPatternResult>, UrlPatternError> exec(
      const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;

  // Matching an already parsed URL record: every component must match.
  [[nodiscard]] bool matches(const Url& url) const;

  const UrlPatternComponent& protocol() const noexcept { return protocol_; }
  const UrlPatternComponent& username() const noexcept { return username_; }
  const UrlPatternComponent& password() const noexcept { return password_; }
  const UrlPatternComponent& hostname() const noexcept { return hostname_; }
  const UrlPatternComponent& port() const noexcept { return port_; }
  const UrlPatternComponent& pathname() const noexcept { return pathname_; }
  const UrlPatternComponent& search() const noexcept { return search_; }
  const UrlPatternComponent& hash() const noexcept { return hash_; }
  bool has_regexp_groups() const noexcept;

 private:
  friend kelo::Result<UrlPattern, UrlPatternError> compile_url_pattern(const UrlPatternInit&, UrlPatternOptions);
  UrlPattern(UrlPatternComponent protocol, UrlPatternComponent username, UrlPatternComponent password,
             UrlPatternComponent hostname, UrlPatternComponent port, UrlPatternComponent pathname,
             UrlPatternComponent search, UrlPatternComponent hash);

  struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
  };
  std::optional<UrlPatternResult> match_components(const Components& values) const;

  UrlPatternComponent protocol_;
  UrlPatternComponent username_;
  UrlPatternComponent password_;
  UrlPatternComponent hostname_;
  UrlPatternComponent port_;
  UrlPatternComponent pathname_;
  UrlPatternComponent search_;
  UrlPatternComponent hash_;
};

// "Parse a constructor string" (§3.2): splits a constructor string, tokenized
// leniently, into component texts. Includes the last step: a hostname without
// a port gets the empty port.
[[nodiscard]] kelo::Result<UrlPatternInit, UrlPatternError> parse_constructor_string(std::string_view input);

// Processes component texts as a pattern (§3.3 "process a URLPatternInit" with
// type "pattern"), fills absent components with "*", drops a special scheme's
// default port and compiles every component.
[[nodiscard]] kelo::Result<UrlPattern, UrlPatternError> compile_url_pattern(const UrlPatternInit& components,
                                                                            UrlPatternOptions options = {});

}  // namespace kelo::url
