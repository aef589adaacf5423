#include "src/service_url/service_url.h"

#include "kelo/build_config.h"

namespace kelo::app {

bool is_service_url_for(const kelo::url::Url& url, std::string_view service_host) noexcept {
  if (url.scheme() != "https") return false;
  if (!url.has_host() || url.hostname() != service_host) return false;
  // The parser drops a port equal to the scheme's default, so any port that
  // survives is not 443.
  const auto port = url.port() ? url.port() : kelo::url::default_port_of_scheme(url.scheme());
  if (port != 443) return false;
  if (!url.username().empty()) return false;
  return !url.has_password();
}

bool is_service_url(const kelo::url::Url& url) noexcept {
  return is_service_url_for(url, kelo::build_config::service_host);
}

std::string dashboard_url() { return "https://" + std::string(kelo::build_config::service_host) + "/dashboard"; }

}  // namespace kelo::app
