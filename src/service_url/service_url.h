// The service URL test: whether a parsed URL is a page of the Kelo service.
#pragma once

#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace kelo::app {

// kelo::url::is_service_page with the service host of this build: the
// scheme is exactly "https", the host is exactly the service host, the port
// is 443 (given or implied), and there is neither a user name nor a
// password. The web process's navigation module applies the same function.
[[nodiscard]] bool is_service_url(const kelo::url::Url& url) noexcept;

// The service's dashboard: "https://" + the service host + "/dashboard".
[[nodiscard]] std::string dashboard_url();

}  // namespace kelo::app
