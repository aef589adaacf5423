// What changes between the requests of a redirect chain.
#pragma once

#include <cstdint>

#include "platform/http/headers.h"
#include "platform/http/request_url.h"

namespace kelo::http {

// The statuses that are followed when they carry a Location header.
[[nodiscard]] constexpr bool is_redirect_status(std::uint16_t status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Adjusts `headers` for the request to `to` after a redirect from `from`:
// credentials and cookies are dropped when scheme, host or port change, and
// Referer is `from` without user info and fragment, or absent from "https" to
// "http".
void apply_redirect_header_rules(HeaderMap& headers, const RequestUrl& from, const RequestUrl& to);

}  // namespace kelo::http
