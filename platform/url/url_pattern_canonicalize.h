// URL Pattern Standard §4.5: canonicalizing component texts through the URL
// parser. Each returns the canonical text or the standard's TypeError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::url {

using CanonicalResult = kelo::Result<std::string, UrlPatternError>;

// Returns the scheme the URL parser derives from value; empty input stays empty.
[[nodiscard]] CanonicalResult canonicalize_protocol(std::string_view value);
// Percent-encodes with the userinfo set; cannot fail.
[[nodiscard]] CanonicalResult canonicalize_username(std::string_view value);
[[nodiscard]] CanonicalResult canonicalize_password(std::string_view value);
// protocol chooses the scheme of the record the host is parsed into; absent or empty means
// "https".
[[nodiscard]] CanonicalResult canonicalize_hostname(std::string_view value,
                                                    std::optional<std::string_view> protocol = std::nullopt);
// Validates and lowercases only; no parsing.
[[nodiscard]] CanonicalResult canonicalize_ipv6_hostname(std::string_view value);
// A port equal to the protocol's default comes back empty.
[[nodiscard]] CanonicalResult canonicalize_port(std::string_view value,
                                                std::optional<std::string_view> protocol = std::nullopt);
// A value without a leading "/" comes back without one.
[[nodiscard]] CanonicalResult canonicalize_pathname(std::string_view value);
[[nodiscard]] CanonicalResult canonicalize_opaque_pathname(std::string_view value);
// Empty input and an absent query both give the empty string.
[[nodiscard]] CanonicalResult canonicalize_search(std::string_view value);
[[nodiscard]] CanonicalResult canonicalize_hash(std::string_view value);

}  // namespace kelo::url
