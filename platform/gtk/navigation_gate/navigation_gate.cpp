// Runs in WebKit's web process, where "send-request" is the last point
// before a request reaches the network, redirects included, with its exact
// URL. A main-frame document request that the service URL test does not
// allow is stopped there (nothing of it is sent, the page stays) and
// reported to the UI process; one the test allows passes untouched, so an
// allowed navigation goes out exactly as the page made it (method, body,
// history). Frames' documents and subresources pass untouched.
//
// The engine marks a main-frame document request "Sec-Fetch-Dest: document"
// and a frame's "iframe", but puts no fetch metadata on plain http: requests:
// an http: request for a document is taken as the main frame's (an https
// page's http: frames are mixed content, which the engine refuses itself).
//
// Start-up data (from the UI process): the service host, a string.
// Messages to the UI process: "kelo-gate-ready" once a page is watched,
// "kelo-blocked" with a stopped request's URL, and "kelo-loading" with the
// URL of an allowed main-frame document request as it leaves; and before the
// engine asks to print, which frame asked (print_requester.h).
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "platform/gtk/navigation_gate/print_requester.h"
#include "platform/url/service_page.h"

namespace {

// A request moved to a scheme no one serves fails at once, and the page stays
// as it was; an emptied request would commit a blank page instead.
constexpr const char* blocked_uri = "kelo-blocked:";

std::string& service_host() {
  static std::string host;
  return host;
}

// Whether the request is for a main-frame document, as far as its headers tell.
bool is_main_frame_document(std::string_view uri, SoupMessageHeaders* headers) {
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (dest) return std::string_view(dest) == "document";
  if (!uri.starts_with("http:")) return false;
  // No fetch metadata: a document request asks for HTML first.
  const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : nullptr;
  return accept && std::string_view(accept).starts_with("text/html");
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) noexcept {
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  const std::string_view text(uri);
  // Other schemes never reach the network; the UI process judges them.
  const bool outside = kelo::url::is_outside_service(text, service_host());
  if (!outside && !text.starts_with("https:")) return FALSE;
  if (!is_main_frame_document(text, webkit_uri_request_get_http_headers(request))) return FALSE;
  if (!outside) {
    // The engine names a page's own load only once it answers: the UI
    // process learns its address here, as it leaves.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("kelo-loading", g_variant_new_string(uri)),
                                         nullptr, nullptr, nullptr);
    return FALSE;
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("kelo-blocked", g_variant_new_string(uri)),
                                       nullptr, nullptr, nullptr);
  webkit_uri_request_set_uri(request, blocked_uri);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
  // The UI process keeps its content filter on the page until it hears this:
  // the filter acts before "send-request" and would leave this check nothing.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("kelo-gate-ready", nullptr), nullptr, nullptr,
                                       nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  // Without a service host nothing is allowed: every main-frame document
  // request is stopped and reported.
  auto* value = const_cast<GVariant*>(data);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    service_host() = g_variant_get_string(value, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  kelo::navigation_gate::tell_print_requesters();
}
