// The native backend on GTK 3 and WebKitGTK. Create it on the thread that
// will run the event loop; that thread owns every widget.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/core/native_backend.h"

namespace kelo::gtk {

// Initialises GTK; an error when there is no display.
[[nodiscard]] kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> make_gtk_backend();

}  // namespace kelo::gtk
