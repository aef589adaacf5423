// New-window requests, judged by the window's rules (the hand-out limit,
// with the user's inputs from user_input.cpp).
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"

namespace kelo::gtk {

void GtkBackend::judge_new_window(NativeWindow& w, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  // The engine sets the referrer from the requesting document; a page can
  // leave it out but not make it another document's.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const gchar* top = webkit_web_view_get_uri(w.view);
  w.rules.new_window_requested(
      uri ? uri : "", top ? top : "", referrer ? referrer : "",
      webkit_navigation_action_is_user_gesture(action) ? shell::UserGesture::present : shell::UserGesture::absent);
}

}  // namespace kelo::gtk
