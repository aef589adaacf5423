// What the web process's navigation module decides about a request or a load
// of the main frame, as functions of the facts it sees (address, headers,
// the document shown), so that they are tested without a web process. The
// service URL test applied is `is_service_page`, the program's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo::url {

// Whether a request is for a main-frame document, as far as its headers tell:
// the engine marks it "Sec-Fetch-Dest: document" (a frame's "iframe"), but
// puts no fetch metadata on plain http: requests, where a document request
// asks for HTML first. An https page's http: frames are mixed content, which
// the engine refuses itself, so such a request is taken for the main frame's.
[[nodiscard]] bool is_main_frame_document(std::string_view url, std::optional<std::string_view> sec_fetch_dest,
                                          std::optional<std::string_view> accept) noexcept;

// A request about to be sent, as the web process sees it.
struct OutgoingRequest {
  std::string_view url;
  std::optional<std::string_view> sec_fetch_dest;
  std::optional<std::string_view> accept;
  // For a redirect: the address answered with it and its Location header.
  // The engine drops a user name and password from the address it follows,
  // so the Location the service wrote is what is judged.
  std::optional<std::string_view> redirected_from;
  std::optional<std::string_view> location;
  // Who asked, as the engine tells: Sec-Fetch-Site and Referer.
  std::optional<std::string_view> sec_fetch_site = std::nullopt;
  std::optional<std::string_view> referrer = std::nullopt;
};

// The document that asked for a main-frame document request, when it is of
// another origin than the service's pages: its origin, empty when it cannot
// be told (its referrer withheld); nothing when the request is the
// service's own (a service page or a frame of its origin asked, or the user
// or the program: an address loaded, a history step). Such a request may go
// on only with the user's input in a frame of that origin, as a frame of
// another origin may navigate the top page only when the user asked in it.
// What cannot be told either way (no fetch metadata, no referrer, an address
// outside the service) counts as the service's own.
[[nodiscard]] std::optional<std::string> foreign_requester(const OutgoingRequest& request,
                                                           std::string_view service_host);

enum class RequestVerdict {
  other,    // not a main-frame document the test is about: passes untouched
  allowed,  // a service page: passes untouched and is reported as it leaves
  stopped,  // not a service page: never sent, and reported
};

struct RequestDecision {
  RequestVerdict verdict = RequestVerdict::other;
  std::string address;  // the address reported (for a redirect, where it was sent)
};

[[nodiscard]] RequestDecision decide_request(const OutgoingRequest& request, std::string_view service_host);

// Whether the main frame, showing a web page at `shown_url`, must be stopped
// as its load of `url` starts: an about: address, which the engine loads as
// an empty document at once, with neither a request nor an answer that could
// be refused first. Loads into the first empty document or a local page are
// the program's own. The other addresses that never reach the network
// (data:, blob:, file:, mailto:, tel:, the local pages, ...) go on: the UI
// process refuses their answer, or the engine fails them as unshowable,
// before anything commits.
[[nodiscard]] bool stop_as_it_starts(std::string_view url, std::string_view shown_url) noexcept;

}  // namespace kelo::url
