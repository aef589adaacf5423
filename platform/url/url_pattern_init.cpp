#include "platform/url/url_pattern_init.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "platform/base/try.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern_parser.h"

namespace kelo::url {

namespace {

// The URL Standard's special schemes, in its order.
constexpr std::array<std::string_view, 6> special_schemes{"ftp", "file", "http", "https", "ws", "wss"};

std::string_view strip_prefix(std::string_view value, char prefix) {
  if (!value.empty() && value.front() == prefix) value.remove_prefix(1);
  return value;
}

}  // namespace

bool protocol_component_matches_special_scheme(const UrlPatternComponent& protocol) {
  // 1-3. Any special scheme the protocol component's regular expression matches.
  return std::any_of(special_schemes.begin(), special_schemes.end(),
                     [&](std::string_view scheme) { return protocol.matches(scheme); });
}

std::string process_base_url_string(std::string_view input, InitType type) {
  // 2. A URL's own text is taken as it is.
  if (type != InitType::pattern) return std::string(input);
  // 3. A pattern's is escaped, so that the base URL matches only itself.
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  // 1. If input is the empty string, return false.
  if (input.empty()) return false;
  // 2. If input[0] is "/", return true.
  if (input[0] == '/') return true;
  // 3. If type is "url", return false.
  if (type == InitType::url) return false;
  // 4. If input's code point length is less than 2, return false.
  if (input.size() < 2) return false;
  // 5-6. An escaped or grouped slash: "\/" or "{/".
  if ((input[0] == '\\' || input[0] == '{') && input[1] == '/') return true;
  // 7. Return false.
  return false;
}

CanonicalResult process_protocol_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single trailing ":" removed, if any.
  std::string_view stripped = value;
  if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::pattern) return std::string(stripped);
  // 3. Return the result of running canonicalize a protocol given strippedValue.
  return canonicalize_protocol(stripped);
}

CanonicalResult process_username_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::pattern) return std::string(value);
  // 2. Return the result of running canonicalize a username given value.
  return canonicalize_username(value);
}

CanonicalResult process_password_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::pattern) return std::string(value);
  // 2. Return the result of running canonicalize a password given value.
  return canonicalize_password(value);
}

CanonicalResult process_hostname_for_init(std::string_view value, const std::optional<std::string>& protocol,
                                          InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::pattern) return std::string(value);
  // 2. Return the result of running canonicalize a hostname given value and protocol.
  return canonicalize_hostname(value, protocol);
}

CanonicalResult process_port_for_init(std::string_view port_value, std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return portValue.
  if (type == InitType::pattern) return std::string(port_value);
  // 2. Return the result of running canonicalize a port given portValue and protocolValue.
  return canonicalize_port(port_value, protocol_value);
}

CanonicalResult process_pathname_for_init(std::string_view pathname_value, std::string_view protocol_value,
                                          InitType type) {
  // 1. If type is "pattern" then return pathnameValue.
  if (type == InitType::pattern) return std::string(pathname_value);
  // 2. If protocolValue is a special scheme or the empty string, then return
  //    the result of running canonicalize a pathname given pathnameValue.
  if (is_special_scheme(protocol_value) || protocol_value.empty()) return canonicalize_pathname(pathname_value);
  // 3. Return the result of running canonicalize an opaque pathname given pathnameValue.
  return canonicalize_opaque_pathname(pathname_value);
}

CanonicalResult process_search_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading "?" removed, if any.
  const std::string_view stripped = strip_prefix(value, '?');
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::pattern) return std::string(stripped);
  // 3. Return the result of running canonicalize a search given strippedValue.
  return canonicalize_search(stripped);
}

CanonicalResult process_hash_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading "#" removed, if any.
  const std::string_view stripped = strip_prefix(value, '#');
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::pattern) return std::string(stripped);
  // 3. Return the result of running canonicalize a hash given strippedValue.
  return canonicalize_hash(stripped);
}

kelo::Result<UrlPatternInit, UrlPatternError> process_url_pattern_init(const UrlPatternInit& init, InitType type,
                                                                       const UrlPatternInit& defaults) {
  // 1-9. Let result be a new URLPatternInit holding the given component values.
  UrlPatternInit result = defaults;
  result.base_url.reset();
  // 10. Let baseURL be null.
  std::optional<Url> base_url;
  // 11. If init["baseURL"] exists: for each component, if init has one at
  //     least as specific, none is inherited from the base URL.
  if (init.base_url) {
    // 11.1-2. Parse it; failure is a TypeError.
    auto parsed = parse(*init.base_url);
    if (!parsed) return kelo::unexpected(UrlPatternError{"invalid base URL '" + *init.base_url + "'"});
    base_url = std::move(*parsed);
    const Url& base = *base_url;
    // 11.3.
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme(), type);
    // 11.4-5. Credentials are inherited by URLs only, never by patterns.
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    // 11.6.
    if (!init.protocol && !init.hostname) result.hostname = process_base_url_string(base.hostname(), type);
    // 11.7.
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = base.port() ? std::to_string(*base.port()) : std::string();
    }
    // 11.8.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    // 11.9.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    // 11.10.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }
  // 12-15.
  if (init.protocol) result.protocol = KELO_TRY(process_protocol_for_init(*init.protocol, type));
  if (init.username) result.username = KELO_TRY(process_username_for_init(*init.username, type));
  if (init.password) result.password = KELO_TRY(process_password_for_init(*init.password, type));
  if (init.hostname) result.hostname = KELO_TRY(process_hostname_for_init(*init.hostname, result.protocol, type));
  // 16. Let resultProtocolString be result["protocol"] if it exists; otherwise the empty string.
  const std::string result_protocol = result.protocol.value_or("");
  // 17.
  if (init.port) result.port = KELO_TRY(process_port_for_init(*init.port, result_protocol, type));
  // 18. A relative pathname is resolved against the base URL's path.
  if (init.pathname) {
    // 18.1.
    std::string pathname = *init.pathname;
    // 18.2.
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    // 18.3.
    result.pathname = KELO_TRY(process_pathname_for_init(pathname, result_protocol, type));
  }
  // 19-20.
  if (init.search) result.search = KELO_TRY(process_search_for_init(*init.search, type));
  if (init.hash) result.hash = KELO_TRY(process_hash_for_init(*init.hash, type));
  // 21. Return result.
  return result;
}

}  // namespace kelo::url
