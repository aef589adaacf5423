/*
 * Rewrites a request's headers between hops of a redirect chain, dropping credential headers
 * across origins and rebuilding Referer from the previous URL.
 */
#include "platform/http/redirect.h"

#include <array>
#include <string_view>

namespace kelo::http {

void apply_redirect_header_rules(HeaderMap& headers, const RequestUrl& from, const RequestUrl& to) {
  if (!same_scheme_host_port(from, to)) {
    static constexpr std::array<std::string_view, 5> sensitive = {"Authorization", "Cookie", "Cookie2",
                                                                  "Proxy-Authorization", "WWW-Authenticate"};
    for (auto name : sensitive) headers.erase(name);
  }
  // Any Referer set by the caller or by an earlier hop is removed first, so only the previous URL
  // can appear.
  headers.erase("Referer");
  if (!(from.scheme == "https" && to.scheme == "http")) {
    headers.append("Referer", from.without_credentials());
  }
}

}  // namespace kelo::http
