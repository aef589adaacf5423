// The default window icon: the application icon compiled into the program,
// decoded to RGBA at the system's large-icon size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/core/app_manifest.h"

namespace kelo::manifest {

// The large-icon size of the system, or 32 where it is unknown or not positive.
[[nodiscard]] std::uint32_t large_icon_size(int reported);

// The application icon at the system's large-icon size; an error leaves the
// window icon absent.
[[nodiscard]] kelo::Result<shell::RgbaIcon, std::string> load_default_window_icon();
// The same from the given PNG instead of the compiled-in one.
[[nodiscard]] kelo::Result<shell::RgbaIcon, std::string> load_default_window_icon(std::span<const std::uint8_t> png);

}  // namespace kelo::manifest
