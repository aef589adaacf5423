/*
 * Turns a URL pattern constructor string into a RemoteOriginPattern. The text is split into
 * components, and a text without a protocol is refused. Search, hash and a bare pathname are
 * widened to "*" so they match anything. The result is compiled and shared through a shared_ptr
 * together with a copy of the text. The grant's own text comes from the service host in the build
 * configuration.
 */
#include "manifest/remote_origin/remote_origin_pattern.h"

#include <memory>
#include <utility>

#include "kelo/build_config.h"
#include "platform/url/url_pattern.h"

namespace kelo::manifest {

std::string remote_origin_pattern_text() { return "https://" + std::string(kelo::build_config::service_host) + "/*"; }

kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern() {
  return parse_remote_origin_pattern_text(remote_origin_pattern_text());
}

kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern_text(
    std::string_view text) {
  auto components = kelo::url::parse_constructor_string(text);
  if (!components) return kelo::unexpected(std::move(components.error()));
  if (!components->protocol) {
    return kelo::unexpected(
        kelo::url::UrlPatternError{"a relative pattern needs a base URL: '" + std::string(text) + "'"});
  }
  auto widen = [](std::optional<std::string>& component) {
    if (!component || component->empty()) component = "*";
  };
  widen(components->search);
  widen(components->hash);
  if (!components->pathname || components->pathname->empty() || *components->pathname == "/") {
    components->pathname = "*";
  }
  auto compiled = kelo::url::compile_url_pattern(*components, kelo::url::UrlPatternOptions{});
  if (!compiled) return kelo::unexpected(std::move(compiled.error()));
  return kelo::url::RemoteOriginPattern(std::make_shared<const kelo::url::UrlPattern>(std::move(*compiled)),
                                        std::string(text));
}

// Prefixes the library's message so a diagnostic shows which pattern failed.
std::string describe_remote_origin_error(const kelo::url::UrlPatternError& error) {
  return "remote origin pattern: " + error.message;
}

}  // namespace kelo::manifest
