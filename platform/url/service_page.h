// The service URL test, on its own so that every process that must apply it
// (the program and the web process's navigation module) links this one copy.
#pragma once

#include <string_view>

#include "platform/url/url.h"

namespace kelo::url {

// True when the scheme is exactly "https", the host is exactly
// `service_host` (same bytes), the port is 443 (given or implied), and there
// is neither a user name nor a password. Path, query and fragment are not
// examined.
[[nodiscard]] bool is_service_page(const Url& url, std::string_view service_host) noexcept;

// True for an http or https address that is not a page of `service_host` by
// the test above (an address that does not parse included): where the main
// frame may not go, and what would reach the network if it did.
[[nodiscard]] bool is_outside_service(std::string_view url, std::string_view service_host) noexcept;

}  // namespace kelo::url
