// The service URL test: whether a parsed URL is a page of the Kelo service.
#pragma once

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace kelo::app {

// True when the scheme is exactly "https", the host is exactly the service
// host, the port is 443 (given or implied), and there is neither a user name
// nor a password. Path, query and fragment are not examined.
[[nodiscard]] bool is_service_url(const kelo::url::Url& url) noexcept;

// The same test against another host name.
[[nodiscard]] bool is_service_url_for(const kelo::url::Url& url, std::string_view service_host) noexcept;

// The service's dashboard: "https://" + the service host + "/dashboard".
[[nodiscard]] std::string dashboard_url();

}  // namespace kelo::app
