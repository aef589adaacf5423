// The user's own inputs, which the pop-up, download and print rules need per
// document origin. One script in a world of its own, in every frame, reports
// each trusted mouse button or key press (a press) and each trusted click
// (with the link it hit): pages and frames can neither see it nor post in its
// name, and input a script makes is not the user's (`isTrusted`). Its message
// leaves the web process before the engine asks for the window, download or
// print the input caused, on the same connection. The UI process can take a
// synchronous request (a new window) ahead of it: a window then counts as
// one the page asked for by itself (hand_out_limit.h). A print is judged on
// the frame's own ask, a message sent after the input (print_gate.h), so the
// input is known by then.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/fatal.h"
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
  const longest_link = 65536;
  const post = (kind, link) => {
    try { channel.postMessage(JSON.stringify({ kind, origin: location.origin, link })); } catch (e) {}
  };
  const press = (event) => {
    if (event.isTrusted && !event.repeat) post('press', '');
  };
  addEventListener('mousedown', press, true);
  addEventListener('keydown', press, true);
  addEventListener('click', (event) => {
    if (!event.isTrusted) return;
    const target = event.target instanceof Element ? event.target : null;
    const link = target ? target.closest('a[href], area[href]') : null;
    post('click', link && typeof link.href === 'string' && link.href.length <= longest_link ? link.href : '');
  }, true);
})();)js";

}  // namespace

void GtkBackend::watch_user_input(NativeWindow& w, WebKitUserContentManager* ucm) {
  auto script = GPtr<WebKitUserScript>::adopt(
      webkit_user_script_new_for_world(input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, input_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, input_handler_name, input_world);
  w.handlers.emplace_back(ucm, (std::string("script-message-received::") + input_handler_name).c_str(),
                          G_CALLBACK(&GtkBackend::on_user_input), &w);
}

void GtkBackend::on_user_input(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto text = GCharsPtr::adopt(jsc_value_to_string(value));
    auto input = nlohmann::json::parse(to_string(text), nullptr, false);
    if (!input.is_object() || !input["kind"].is_string() || !input["origin"].is_string() ||
        !input["link"].is_string()) {
      return;
    }
    const auto& kind = input["kind"].get_ref<const std::string&>();
    const auto& origin = input["origin"].get_ref<const std::string&>();
    if (kind == "press") {
      w->rules.user_pressed(origin);
    } else if (kind == "click") {
      w->rules.user_clicked(origin, input["link"].get_ref<const std::string&>());
    }
  });
}

}  // namespace kelo::gtk
