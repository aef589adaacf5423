/*
 * Ties the service URL test and the dashboard address to the service host compiled into this
 * build.
 */
#include "src/service_url/service_url.h"

#include "kelo/build_config.h"
#include "platform/url/service_page.h"

namespace kelo::app {

bool is_service_url(const kelo::url::Url& url) noexcept {
  return kelo::url::is_service_page(url, kelo::build_config::service_host);
}

std::string dashboard_url() { return "https://" + std::string(kelo::build_config::service_host) + "/dashboard"; }

}  // namespace kelo::app
