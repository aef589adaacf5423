#include "manifest/config/default_window_icon.h"

#include "manifest/config/embedded_icon.h"
#include "platform/image/icon_decoder.h"

namespace kelo::manifest {

std::uint32_t large_icon_size(int reported) { return reported > 0 ? static_cast<std::uint32_t>(reported) : 32; }

kelo::Result<shell::RgbaIcon, std::string> load_default_window_icon() {
  return load_default_window_icon(embedded_application_icon());
}

kelo::Result<shell::RgbaIcon, std::string> load_default_window_icon(std::span<const std::uint8_t> png) {
  // Linux has no system-wide large-icon metric: the size is unknown here.
  const std::uint32_t size = large_icon_size(0);
  return image::decode_icon(png, size, size);
}

}  // namespace kelo::manifest
