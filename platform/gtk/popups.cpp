// New-window requests: judged by shell::PopupGate, which needs the user's own
// inputs per document origin. A script in a world of its own, in every frame,
// reports each trusted mouse button or key press with its document's origin;
// pages and frames can neither see nor post to it. Its message leaves the web
// process before the engine asks for the window the input caused, over the
// same ordered connection, so the input is known when the request is judged.
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/core/fatal.h"
#include "platform/core/popup_gate.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"

namespace kelo::gtk {

namespace {

constexpr const char* input_world = "kelo-user-input";
constexpr const char* input_handler_name = "keloUserInput";

// Capturing on the window, added before any script of the page: it runs
// first for every event of the document, whatever the page's own listeners
// do. A held key's repeats are not new presses.
constexpr const char* input_script = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.keloUserInput;
  if (!channel) return;
  const report = (event) => {
    if (!event.isTrusted || event.repeat) return;
    try { channel.postMessage(location.origin); } catch (e) {}
  };
  addEventListener('mousedown', report, true);
  addEventListener('keydown', report, true);
})();)js";

}  // namespace

void GtkBackend::watch_user_input(NativeWindow& w, WebKitUserContentManager* ucm) {
  auto script = GPtr<WebKitUserScript>::adopt(
      webkit_user_script_new_for_world(input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, input_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, input_handler_name, input_world);
  g_signal_connect(ucm, (std::string("script-message-received::") + input_handler_name).c_str(),
                   G_CALLBACK(&GtkBackend::on_user_input), &w);
}

void GtkBackend::on_user_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto origin = GCharsPtr::adopt(jsc_value_to_string(value));
    w->popups.user_input(to_string(origin), shell::PopupGate::Clock::now());
  });
}

void GtkBackend::judge_new_window(NativeWindow& w, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri || !*uri) return;
  // The engine sets the referrer from the requesting document; a page can
  // leave it out but not make it another document's.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const gchar* top = webkit_web_view_get_uri(w.view);
  const auto gesture =
      webkit_navigation_action_is_user_gesture(action) ? shell::EngineGesture::present : shell::EngineGesture::none;
  if (w.popups.judge(top ? top : "", referrer ? referrer : "", gesture, shell::PopupGate::Clock::now()) ==
      shell::PopupVerdict::drop) {
    return;
  }
  w.backend->events_->new_window_requested(w.label, uri);
}

}  // namespace kelo::gtk
