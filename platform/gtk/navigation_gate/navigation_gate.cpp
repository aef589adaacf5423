// Runs in WebKit's web process. Every main-frame document request passes
// here just before it is sent; one the UI process did not approve for that
// page is stopped on the spot (nothing reaches the network) and reported, so
// the navigation hook can judge it there. Frames' requests and subresources
// pass untouched: the engine marks a main-frame document request with
// "Sec-Fetch-Dest: document" and a frame's with "iframe".
//
// Messages, by name: "kelo-approve" (UI to page, the address as a string) lets
// one request for that address pass; "kelo-blocked" (page to UI, the address
// and the referrer it carried) reports a stopped request.
#include <webkit2/webkit-web-extension.h>

#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t max_approved = 16;
// A request moved to a scheme no one serves fails at once, and the page stays
// as it was; an emptied request would commit a blank page instead.
constexpr const char* blocked_uri = "kelo-blocked:";

std::map<guint64, std::deque<std::string>>& approved_by_page() {
  static std::map<guint64, std::deque<std::string>> approved;
  return approved;
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

bool take_approval(guint64 page, std::string_view uri) {
  auto& approved = approved_by_page()[page];
  for (auto it = approved.begin(); it != approved.end(); ++it) {
    if (without_fragment(*it) == without_fragment(uri)) {
      approved.erase(it);
      return true;
    }
  }
  return false;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) noexcept {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!dest || std::string_view(dest) != "document") return FALSE;
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri || take_approval(webkit_web_page_get_id(page), uri)) return FALSE;
  const char* referrer = soup_message_headers_get_one(headers, "Referer");
  WebKitUserMessage* report =
      webkit_user_message_new("kelo-blocked", g_variant_new("(ss)", uri, referrer ? referrer : ""));
  webkit_web_page_send_message_to_view(page, report, nullptr, nullptr, nullptr);
  webkit_uri_request_set_uri(request, blocked_uri);
  return FALSE;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  if (std::string_view(webkit_user_message_get_name(message)) != "kelo-approve") return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  auto& approved = approved_by_page()[webkit_web_page_get_id(page)];
  approved.emplace_back(g_variant_get_string(parameters, nullptr));
  if (approved.size() > max_approved) approved.pop_front();
  return TRUE;
}

void on_page_destroyed(gpointer page_id, GObject*) noexcept {
  approved_by_page().erase(static_cast<guint64>(GPOINTER_TO_SIZE(page_id)));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(&on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), &on_page_destroyed, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
}
