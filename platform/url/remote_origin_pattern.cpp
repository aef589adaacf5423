/*
 * Turns remote origin pattern text into a compiled UrlPattern behind a shared pointer and tests
 * URLs against it. KELO_TRY passes on the first split or compile error unchanged.
 */
#include "platform/url/remote_origin_pattern.h"

#include "platform/base/try.h"

namespace kelo::url {

// A null pattern matches nothing.
bool RemoteOriginPattern::matches(const Url& url) const { return pattern_ && pattern_->matches(url); }

kelo::Result<RemoteOriginPattern, UrlPatternError> parse_remote_origin_pattern_text(std::string_view text) {
  UrlPatternInit components = KELO_TRY(parse_constructor_string(text));
  if (!components.protocol) {
    return kelo::unexpected(UrlPatternError{"a relative pattern needs a base URL: '" + std::string(text) + "'"});
  }
  auto widen = [](std::optional<std::string>& component) {
    if (!component || component->empty()) component = "*";
  };
  widen(components.search);
  widen(components.hash);
  if (!components.pathname || components.pathname->empty() || *components.pathname == "/") {
    components.pathname = "*";
  }
  UrlPattern compiled = KELO_TRY(compile_url_pattern(components, UrlPatternOptions{}));
  return RemoteOriginPattern(std::make_shared<const UrlPattern>(std::move(compiled)), std::string(text));
}

std::string describe_remote_origin_error(const UrlPatternError& error) {
  return "remote origin pattern: " + error.message;
}

}  // namespace kelo::url
