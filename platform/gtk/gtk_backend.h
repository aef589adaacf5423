// The native backend on GTK 3 and WebKitGTK. Create it on the thread that
// will run the event loop; that thread owns every widget.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/core/native_backend.h"

namespace kelo::gtk {

// Initialises GTK; an error when there is no display.
[[nodiscard]] kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> make_gtk_backend();

// Test automation: reads JSON requests, one a line, from `in_fd` and writes
// one JSON answer a line to `out_fd`. {"id", "op": "eval", "label", "js"}
// runs a function body in a window's page and answers its (awaited) result; "windows" lists the open windows with
// their title, visibility, focus and geometry; "menu" a window's menu bar;
// "dialogs" the open message boxes and save dialogs; "window" acts on a window. Only the end-to-end test
// harness calls this; the program never does.
void start_automation(shell::NativeBackend& backend, int in_fd, int out_fd);

}  // namespace kelo::gtk
