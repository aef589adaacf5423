#include "platform/image/icon_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace kelo::image {

namespace {

// True when the data is a PNG datastream whose chunks are all there, up to and
// including IEND (PNG specification, 5.2 and 5.3). The PNG loader decodes
// incrementally and accepts a stream cut short, leaving the missing rows
// undefined, so a cut-off icon would otherwise pass as a good one.
bool png_is_complete(std::span<const std::uint8_t> png) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof signature || std::memcmp(png.data(), signature, sizeof signature) != 0) return false;
  std::size_t at = sizeof signature;
  while (png.size() - at >= 12) {  // length, type and CRC
    const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
                                 (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
    if (length > 0x7fffffffu || png.size() - at - 12 < length) return false;
    if (std::memcmp(png.data() + at + 4, "IEND", 4) == 0) return true;
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

}  // namespace

kelo::Result<RgbaIcon, std::string> decode_icon(std::span<const std::uint8_t> png, std::uint32_t width,
                                                std::uint32_t height) {
  if (png.empty() || width == 0 || height == 0 || width > 4096 || height > 4096) {
    return unexpected(std::string("no icon image"));
  }
  if (!png_is_complete(png)) return unexpected(std::string("the icon image is not a complete PNG"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string message = error ? error->message : "the icon image does not decode";
    if (error) g_error_free(error);
    if (!gdk_pixbuf_loader_get_pixbuf(loader)) (void)gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return unexpected(message);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!decoded) {
    g_object_unref(loader);
    return unexpected(std::string("the icon image does not decode"));
  }
  // The loader scales to the asked size whatever size the image has.
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(decoded, static_cast<int>(width), static_cast<int>(height), GDK_INTERP_BILINEAR);
  g_object_unref(loader);
  if (!scaled) return unexpected(std::string("the icon image could not be scaled"));
  // An image without alpha is opaque: it has no mask to take alpha from.
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(scaled) ? g_object_ref(scaled) : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  if (!rgba || gdk_pixbuf_get_n_channels(rgba) != 4 || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    if (rgba) g_object_unref(rgba);
    return unexpected(std::string("the icon image has an unexpected pixel format"));
  }
  RgbaIcon icon;
  icon.width = width;
  icon.height = height;
  icon.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(icon.pixels.data() + static_cast<std::size_t>(row) * width * 4,
                pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride), width * 4);
  }
  g_object_unref(rgba);
  return icon;
}

}  // namespace kelo::image
