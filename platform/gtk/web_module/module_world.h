// The web module's own script world, shared by its parts: what runs
// there reads a frame's document as it is, and the page's scripts can
// replace nothing it uses. Also the small owning helpers its parts share
// (the UI process's gobject_ptr.h cannot be included beside the web
// extension API).
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>
#include <optional>
#include <string>

namespace kelo::web_module {

inline WebKitScriptWorld* module_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("kelo-web-module");
  return world;
}

struct Unref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// The frame's script context in the module's world.
inline Owned<JSCContext> module_context(WebKitFrame* frame) {
  return Owned<JSCContext>(webkit_frame_get_js_context_for_script_world(frame, module_world()));
}

// What `script` gives in `context`, when it is a string.
inline std::optional<std::string> evaluate_string(JSCContext* context, const char* script) {
  Owned<JSCValue> value(jsc_context_evaluate(context, script, -1));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  gchar* text = jsc_value_to_string(value.get());
  std::string result(text ? text : "");
  g_free(text);
  return result;
}

// Evaluates `script` in `context` for its side effects.
inline void evaluate(JSCContext* context, const char* script) {
  Owned<JSCValue> result(jsc_context_evaluate(context, script, -1));
}

// Calls `function_script`, a function of one argument evaluated in
// `context`, with `argument` (a native function, say).
inline void call_with(JSCContext* context, const char* function_script, JSCValue* argument) {
  Owned<JSCValue> function(jsc_context_evaluate(context, function_script, -1));
  if (function && jsc_value_is_function(function.get())) {
    Owned<JSCValue> result(jsc_value_function_call(function.get(), JSC_TYPE_VALUE, argument, G_TYPE_NONE));
  }
}

}  // namespace kelo::web_module
