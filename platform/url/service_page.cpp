#include "platform/url/service_page.h"

namespace kelo::url {

bool is_service_page(const Url& url, std::string_view service_host) noexcept {
  if (url.scheme() != "https") return false;
  if (!url.has_host() || url.hostname() != service_host) return false;
  // The parser drops a port equal to the scheme's default, so any port that
  // survives is not 443.
  const auto port = url.port() ? url.port() : default_port_of_scheme(url.scheme());
  if (port != 443) return false;
  if (!url.username().empty()) return false;
  return !url.has_password();
}

bool is_outside_service(std::string_view url, std::string_view service_host) noexcept {
  // The engine hands over serialized URLs: the scheme is lower case.
  if (!url.starts_with("https:") && !url.starts_with("http:")) return false;
  auto parsed = parse(url);
  return !parsed || !is_service_page(parsed.value(), service_host);
}

}  // namespace kelo::url
