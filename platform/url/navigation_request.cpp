#include "platform/url/navigation_request.h"

#include "platform/url/service_page.h"
#include "platform/url/url.h"

namespace kelo::url {

namespace {

// The engine hands over serialized URLs: the scheme is lower case.
bool is_web_address(std::string_view url) { return url.starts_with("https:") || url.starts_with("http:"); }

}  // namespace

bool is_main_frame_document(std::string_view url, std::optional<std::string_view> sec_fetch_dest,
                            std::optional<std::string_view> accept) noexcept {
  if (sec_fetch_dest) return *sec_fetch_dest == "document";
  if (!url.starts_with("http:")) return false;
  return accept && accept->starts_with("text/html");
}

RequestDecision decide_request(const OutgoingRequest& request, std::string_view service_host) {
  std::string address(request.url);
  if (request.redirected_from && request.location) {
    auto base = parse(*request.redirected_from);
    if (base) {
      auto target = parse(*request.location, &base.value());
      if (target) address = std::string(target.value().href());
    }
  }
  const bool outside = is_outside_service(address, service_host) || is_outside_service(request.url, service_host);
  // Other schemes never reach the network from here.
  if (!outside && !is_web_address(request.url)) return {};
  if (!is_main_frame_document(request.url, request.sec_fetch_dest, request.accept)) return {};
  return {outside ? RequestVerdict::stopped : RequestVerdict::allowed, std::move(address)};
}

std::optional<std::string> foreign_requester(const OutgoingRequest& request, std::string_view service_host) {
  const std::string_view site = request.sec_fetch_site.value_or("");
  // The user's or the program's own load (an address, a reload, a history step).
  if (site == "none") return std::nullopt;
  const bool to_service = !is_outside_service(request.url, service_host);
  // A service page, or a frame of its origin, asked for a service page.
  if (to_service && site == "same-origin") return std::nullopt;
  if (request.referrer && !request.referrer->empty()) {
    std::string origin = origin_of(*request.referrer);
    if (origin == origin_of(std::string("https://") + std::string(service_host) + "/")) return std::nullopt;
    return origin;
  }
  // A document of another site asked for a service page, or a document of
  // the outside address's own origin asked for it: neither tells which.
  if ((to_service && !site.empty()) || site == "same-origin") return std::string();
  return std::nullopt;
}

bool stop_as_it_starts(std::string_view url, std::string_view shown_url) noexcept {
  return url.starts_with("about:") && is_web_address(shown_url);
}

}  // namespace kelo::url
