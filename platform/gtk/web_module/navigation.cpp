// Runs in WebKit's web process, where "send-request" is the last point
// before a request reaches the network, redirects included, with its exact
// URL. A main-frame document request that the service URL test does not
// allow is stopped there (nothing of it is sent, the page stays) and
// reported to the UI process; one the test allows passes untouched, so an
// allowed navigation goes out exactly as the page made it (method, body,
// history). Frames' documents and subresources pass untouched. A main-frame
// document request a frame of another origin asked for goes on only shortly
// after the user's press in a frame of that origin (noted here, in the
// module's own world); otherwise it is stopped and not reported.
//
// A main-frame load of an about: address gets neither a request nor an
// answer: the engine commits its empty document at once. It is stopped as it
// starts (the page's "uri" changes then, before anything commits), so the
// page shown keeps its document, scripts and form state, and it is reported
// to the UI process. The other loads that never reach the network (data:,
// blob:, mailto:, ...) go on until the UI process refuses their answer or
// the engine fails them as unshowable, which leaves the page as it was.
//
// The rules are kelo::url's (navigation_request.h); this file translates.
#include "platform/gtk/web_module/navigation.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gtk/web_module/module_messages.h"
#include "platform/gtk/web_module/module_world.h"
#include "platform/url/navigation_request.h"
#include "platform/url/url.h"

namespace kelo::web_module {

namespace {

std::string& service_host() {
  static std::string host;
  return host;
}

// The user's presses (mouse button or key) in this process's frames, newest
// last, by the frame's origin: a frame of another origin may send the top
// page away only while the user's input in it is this fresh, as long as the
// UI process lets an input count (user_clicks.h).
constexpr gint64 input_lasts_us = 5 * G_USEC_PER_SEC;
struct Press {
  std::string origin;
  gint64 at;
};
std::deque<Press>& presses() {
  static std::deque<Press> kept;
  return kept;
}

void on_press(const char* origin, gpointer) noexcept {
  if (!origin) return;
  auto& kept = presses();
  kept.push_back({origin, g_get_monotonic_time()});
  while (kept.size() > 16) kept.pop_front();
}

bool pressed_lately_in(const std::string& origin) {
  if (origin.empty() || origin == url::opaque_origin) return false;
  const gint64 now = g_get_monotonic_time();
  for (const auto& press : presses()) {
    if (press.origin == origin && now - press.at <= input_lasts_us) return true;
  }
  return false;
}

// Trusted presses of the user's in a frame, seen from the module's world:
// the page can neither see nor make them.
constexpr const char* watch_presses_script = R"js((note) => {
  const press = (event) => { if (event.isTrusted && !event.repeat) note(location.origin); };
  addEventListener('mousedown', press, true);
  addEventListener('keydown', press, true);
})js";

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) noexcept {
  Owned<JSCContext> context = module_context(frame);
  if (!context) return;
  Owned<JSCValue> note(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(&on_press), nullptr, nullptr,
                                              G_TYPE_NONE, 1, G_TYPE_STRING));
  call_with(context.get(), watch_presses_script, note.get());
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!value) return std::nullopt;
  return std::string_view(value);
}

void report(WebKitWebPage* page, const char* name, const std::string& url) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, g_variant_new_string(url.c_str())), nullptr,
                                       nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected_response,
                         gpointer) noexcept {
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  url::OutgoingRequest facts;
  facts.url = uri;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  facts.sec_fetch_dest = header(headers, "Sec-Fetch-Dest");
  facts.accept = header(headers, "Accept");
  if (redirected_response) {
    const gchar* from = webkit_uri_response_get_uri(redirected_response);
    if (from) facts.redirected_from = std::string_view(from);
    facts.location = header(webkit_uri_response_get_http_headers(redirected_response), "Location");
  }
  facts.sec_fetch_site = header(headers, "Sec-Fetch-Site");
  facts.referrer = header(headers, "Referer");
  const auto decision = url::decide_request(facts, service_host());
  if (decision.verdict != url::RequestVerdict::other) {
    // A frame of another origin sending the top page away without the
    // user's input in it: nothing is sent and nothing handed out.
    const auto requester = url::foreign_requester(facts, service_host());
    if (requester && !pressed_lately_in(*requester)) {
      webkit_uri_request_set_uri(request, message::stopped_uri_prefix);
      return FALSE;
    }
  }
  switch (decision.verdict) {
    case url::RequestVerdict::other:
      return FALSE;
    case url::RequestVerdict::allowed:
      // The engine names a page's own load only once it answers: the UI
      // process learns its address here, as it leaves.
      report(page, message::loading, decision.address);
      return FALSE;
    case url::RequestVerdict::stopped:
      report(page, message::blocked, decision.address);
      webkit_uri_request_set_uri(request, message::stopped_uri_prefix);
      return FALSE;
  }
  return FALSE;
}

// The page's address changes as a main-frame load starts, before it commits.
void on_page_uri(WebKitWebPage* page, GParamSpec*, gpointer) noexcept {
  const gchar* uri = webkit_web_page_get_uri(page);
  if (!uri) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!frame) return;
  Owned<JSCContext> context = module_context(frame);
  if (!context) return;
  // The document still shown: the frame's own address already names the load.
  const auto shown = evaluate_string(context.get(), "location.href");
  if (shown && url::stop_as_it_starts(uri, *shown)) {
    const std::string refused(uri);
    // Stopped here, inside the engine's word that the load started, the
    // frame is left between two documents: its page transition never ends
    // (nothing repaints, input reaches nothing) and its loads find no
    // document loader (every fetch fails). A load that fails the engine's
    // own way ends that: sent to the address no one serves (a navigation
    // that begins once this notification is over), the frame fails it and
    // is back on the page shown, which is not unloaded.
    evaluate(context.get(), "window.stop()");
    const std::string fail = std::string("location.replace('") + message::stopped_uri_prefix + "')";
    evaluate(context.get(), fail.c_str());
    report(page, message::refused_in_place, refused);
  }
}

}  // namespace

void set_service_host(std::string host) { service_host() = std::move(host); }

void watch_presses() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}

void watch_navigations(WebKitWebPage* page) {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(&on_page_uri), nullptr);
}

}  // namespace kelo::web_module
