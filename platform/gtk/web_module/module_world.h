// The web module's own script world, shared by its parts: what runs
// there reads a frame's document as it is, and the page's scripts can
// replace nothing it uses.
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace kelo::web_module {

inline WebKitScriptWorld* module_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("kelo-web-module");
  return world;
}

}  // namespace kelo::web_module
