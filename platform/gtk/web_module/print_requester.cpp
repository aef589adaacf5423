#include "platform/gtk/web_module/print_requester.h"

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "platform/gtk/web_module/module_messages.h"
#include "platform/gtk/web_module/module_world.h"
#include "platform/url/url.h"

namespace kelo::web_module {

namespace {

// Installed in each frame's window before any script of its document runs:
// print() tells who calls it, then prints as the engine's own did. Bound to
// its own window, so another frame calling it is told as this frame.
constexpr const char* install_script = R"js((tell) => {
  const print = window.print;
  if (typeof print !== 'function') return;
  const apply = Reflect.apply;
  const own = window;
  const wrapped = { print() { tell(); return apply(print, own, []); } }.print;
  Object.defineProperty(window, 'print', { value: wrapped, writable: true, enumerable: true, configurable: true });
})js";

// What the native half of a frame's print() knows; both weak, as the page's
// scripts may keep the function after the frame or page is gone.
struct Caller {
  GWeakRef page;
  GWeakRef frame;
};

void free_caller(gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  g_weak_ref_clear(&caller->page);
  g_weak_ref_clear(&caller->frame);
  delete caller;
}

std::string origin_of_document(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, module_world());
  if (!context) return std::string(kelo::url::opaque_origin);
  JSCValue* value = jsc_context_evaluate(context, "location.origin", -1);
  std::string origin(kelo::url::opaque_origin);
  if (value && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  g_object_unref(context);
  return origin;
}

void on_print_called(gpointer data) {
  auto* caller = static_cast<Caller*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&caller->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&caller->frame));
  // Told nothing, the UI process does nothing with the request that follows.
  if (page && frame) {
    const std::string origin = origin_of_document(frame);
    GVariant* parameters = g_variant_new("(bs)", webkit_frame_is_main_frame(frame), origin.c_str());
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(message::print_requester, parameters), nullptr,
                                         nullptr, nullptr);
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  auto* caller = new Caller;
  g_weak_ref_init(&caller->page, page);
  g_weak_ref_init(&caller->frame, frame);
  JSCValue* tell =
      jsc_value_new_function(context, nullptr, G_CALLBACK(&on_print_called), caller, &free_caller, G_TYPE_NONE, 0);
  JSCValue* install = jsc_context_evaluate(context, install_script, -1);
  if (install && jsc_value_is_function(install)) {
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, tell, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (install) g_object_unref(install);
  g_object_unref(tell);
  g_object_unref(context);
}

}  // namespace

void tell_print_requesters() {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&on_window_object_cleared),
                   nullptr);
}

}  // namespace kelo::web_module
