// The parts of a URL that a request needs, parsed and resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/error.h"

namespace kelo::http {

struct RequestUrl {
  std::string scheme;                 // lower case
  std::string username;               // percent-encoded, as written in the URL
  std::string password;               // percent-encoded; empty when absent
  std::string host;                   // as the URL serializes it ("[::1]" for IPv6)
  std::optional<std::uint16_t> port;  // when given explicitly
  std::string path_and_query;         // "/" at least; never the fragment

  // The port given, or the scheme's default.
  [[nodiscard]] std::uint16_t effective_port() const noexcept;
  // scheme://host[:port]/path?query: no user info and no fragment. This is both
  // what goes to the server and what a Referer may show.
  [[nodiscard]] std::string without_credentials() const;
  [[nodiscard]] bool has_credentials() const noexcept { return !username.empty() || !password.empty(); }
};

// Parses `text` (WHATWG URL Standard), resolved against `base` when given (a
// relative Location).
// Any scheme parses; a URL without a host is invalid_url.
[[nodiscard]] kelo::Result<RequestUrl, HttpError> parse_request_url(std::string_view text,
                                                                    const RequestUrl* base = nullptr);

// Scheme, host and port (a missing port is the scheme's default) are the same.
[[nodiscard]] bool same_scheme_host_port(const RequestUrl& a, const RequestUrl& b) noexcept;

// The value of an Authorization header in the Basic scheme (RFC 7617) for the
// URL's percent-encoded user name and password: "Basic " and the Base64 of
// user ":" password after percent-decoding. None when both are empty or the user
// name is not UTF-8 once decoded; a password that is not UTF-8 counts as empty.
[[nodiscard]] std::optional<std::string> basic_authorization(std::string_view username, std::string_view password);

// WHATWG URL percent-decode: "%XX" with two hex digits becomes the byte, any
// other '%' stays.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace kelo::http
