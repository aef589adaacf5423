// Decoding a PNG icon into RGBA pixels with gdk-pixbuf. Any thread; each call
// works on its own loader.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/image/rgba_icon.h"

namespace kelo::image {

// Decodes a PNG to `width` × `height` RGBA pixels, rows top down, scaling it
// as needed. Data that is not a PNG, or is cut short, is an error.
[[nodiscard]] kelo::Result<RgbaIcon, std::string> decode_icon(std::span<const std::uint8_t> png, std::uint32_t width,
                                                              std::uint32_t height);

}  // namespace kelo::image
