// An icon as pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace kelo::image {

// Rows top down; four bytes a pixel: red, green, blue, alpha.
struct RgbaIcon {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace kelo::image
