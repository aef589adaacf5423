/*
 * Tests how icon data becomes an RGBA window icon: decode_icon on PNG bytes built here with
 * gdk-pixbuf, large_icon_size's fallback for unusable reported sizes, the default window icon made
 * from the embedded application icon, and the app manifest built with a damaged icon. GlibLog
 * installs one process-wide GLib log writer and gathers warnings and criticals. Tests drain it
 * with take() before the code under test, then compare what is left with an empty list. The last
 * test runs the whole program on the in-process test backend, once with the embedded icon and once
 * with a damaged one.
 */
#include "manifest/config/default_window_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "manifest/config/embedded_icon.h"
#include "platform/core/shell.h"
#include "platform/image/icon_decoder.h"
#include "platform/testing/test_backend.h"
#include "src/app/program.h"
#include "src/app/setup.h"

namespace {

using kelo::image::decode_icon;
using kelo::manifest::large_icon_size;
using Bytes = std::vector<std::uint8_t>;

// Every GLib warning or critical of the process, so a decode that "works" but
// trips a GLib check still fails the test.
class GlibLog {
 public:
  // Created on the first call and never deleted. The static local's initializer runs once, so the
  // writer is installed once, with this object as its user data, and stays for the rest of the
  // process.
  static GlibLog& instance() {
    static GlibLog* log = [] {
      auto* created = new GlibLog;
      g_log_set_writer_func(&GlibLog::write, created, nullptr);
      return created;
    }();
    return *log;
  }
  // Returns the messages gathered since the last call and leaves the list empty, under the same
  // mutex the writer takes.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
  }

 private:
  // Records only error, critical and warning levels. For each one it keeps the text of the last
  // MESSAGE field given as a NUL-terminated string (negative length), and records an empty string
  // when there is none. Every message, recorded or not, then goes on to GLib's default writer so
  // it still prints.
  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
      auto* self = static_cast<GlibLog*>(data);
      std::string text;
      for (gsize i = 0; i < n; ++i) {
        if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0) {
          text = static_cast<const char*>(fields[i].value);
        }
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back(text);
    }
    return g_log_writer_default(level, fields, n, data);
  }
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// One pixel as four 8-bit channels, in the same order as the decoded icon's bytes.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// A PNG of `width` × `height` pixels, rows top down; alpha is written only
// when `with_alpha`.
Bytes make_png(int width, int height, bool with_alpha, const std::vector<Rgba>& pixels) {
  // Fills the pixbuf row by row through its rowstride, which may be wider than width × channels.
  // pixels must hold width × height entries, read at y * width + x.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, with_alpha, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guchar* data = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba& p = pixels[static_cast<std::size_t>(y * width + x)];
      guchar* out = data + y * stride + x * channels;
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      if (with_alpha) out[3] = p.a;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // A failed save is reported as a non-fatal test failure, and the bytes are still built from
  // buffer and size as they stand.
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved) << (error ? error->message : "");
  if (error) g_error_free(error);
  Bytes png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return png;
}

// Copies the icon embedded in the manifest into an owned vector that tests can cut or alter.
Bytes embedded_icon() {
  const auto span = kelo::manifest::embedded_application_icon();
  return Bytes(span.begin(), span.end());
}

// Reads pixel (x, y) from the packed RGBA buffer: four bytes per pixel, width pixels per row. On a
// 32-wide icon, (5, 15) starts at byte (15 × 32 + 5) × 4 = 1940.
Rgba pixel_at(const kelo::shell::RgbaIcon& icon, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
  return {icon.pixels[at], icon.pixels[at + 1], icon.pixels[at + 2], icon.pixels[at + 3]};
}

// Formats a pixel as "(r,g,b,a)" so a mismatch prints readable numbers instead of raw bytes.
std::string describe(Rgba p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a) +
         ")";
}

// Any positive reported size is kept as it is; zero and every negative value, down to INT_MIN,
// fall back to 32.
TEST(LargeIconSize, UnknownOrNotPositiveIs32) {
  struct Case {
    const char* name;
    int reported;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"unknown (0)", 0, 32}, {"negative", -1, 32},        {"most negative", INT_MIN, 32}, {"one pixel", 1, 1},
      {"classic 32", 32, 32}, {"high density 48", 48, 48}, {"very large", 256, 256},
  };
  for (const Case& c : cases) EXPECT_EQ(large_icon_size(c.reported), c.expected) << c.name;
}

TEST(DefaultWindowIcon, IsTheApplicationIconAt32By32) {
  // Drains messages left by earlier tests, so the last check sees only what loading the icon
  // logged.
  GlibLog::instance().take();
  auto icon = kelo::manifest::load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 × 32 pixels × 4 bytes = 4096.
  EXPECT_EQ(icon->pixels.size(), 4096u);
  // The application icon is a picture on a transparent ground: both kinds of
  // pixel survive the scaling from 256 to 32.
  bool transparent = false, opaque = false;
  // Starts at 3 and steps by 4, so only the alpha byte of each pixel is visited.
  for (std::size_t i = 3; i < icon->pixels.size(); i += 4) {
    transparent |= icon->pixels[i] == 0;
    opaque |= icon->pixels[i] == 255;
  }
  EXPECT_TRUE(transparent);
  EXPECT_TRUE(opaque);
  EXPECT_EQ(GlibLog::instance().take(), std::vector<std::string>{});
}

TEST(DecodeIcon, RowsTopDownPixelsRedGreenBlueAlpha) {
  // Four pixels that differ in every byte, so a swapped channel, a flipped
  // row or a lost alpha shows: the top row, then the bottom row.
  const std::vector<Rgba> pixels = {{250, 10, 20, 255}, {30, 240, 40, 200}, {50, 60, 230, 128}, {70, 80, 90, 16}};
  // Asks for the PNG's own size, so no scaling blends the four colours together.
  auto icon = decode_icon(make_png(2, 2, true, pixels), 2, 2);
  ASSERT_TRUE(icon) << icon.error();
  ASSERT_EQ(icon->pixels.size(), 16u);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      const Rgba want = pixels[y * 2 + x];
      const Rgba got = pixel_at(*icon, x, y);
      EXPECT_EQ(describe(got), describe(want)) << "pixel " << x << "," << y;
    }
  }
}

TEST(DecodeIcon, AlphaIsKeptOrOpaqueWhenTheImageHasNone) {
  struct Case {
    const char* name;
    bool with_alpha;
    std::uint8_t alpha;       // written to every pixel when with_alpha
    std::uint8_t want_alpha;  // what every decoded pixel carries
  };
  const Case cases[] = {
      {"RGBA, half transparent", true, 128, 128},
      {"RGBA, fully transparent", true, 0, 0},
      {"RGBA, opaque", true, 255, 255},
      {"RGB without alpha", false, 0, 255},
  };
  for (const Case& c : cases) {
    // Scaled from 4 × 4 to 32 × 32: the alpha rule holds after scaling too.
    const std::vector<Rgba> pixels(16, Rgba{40, 90, 160, c.alpha});
    // Every pixel has the same colour, so scaling cannot change the colour channels; only alpha
    // handling can go wrong.
    auto icon = decode_icon(make_png(4, 4, c.with_alpha, pixels), 32, 32);
    ASSERT_TRUE(icon) << c.name << ": " << icon.error();
    ASSERT_EQ(icon->pixels.size(), 4096u) << c.name;
    int wrong = 0;
    for (std::size_t i = 0; i < icon->pixels.size(); i += 4) {
      wrong += icon->pixels[i + 3] != c.want_alpha;
      // Colour is checked only where alpha is nonzero, so the fully transparent case compares
      // alpha alone.
      if (c.want_alpha != 0) {
        wrong += icon->pixels[i] != 40 || icon->pixels[i + 1] != 90 || icon->pixels[i + 2] != 160;
      }
    }
    // Counts every wrong pixel rather than stopping at the first, and prints the top-left pixel as
    // a sample.
    EXPECT_EQ(wrong, 0) << c.name << ": first pixel " << describe(pixel_at(*icon, 0, 0));
  }
}

TEST(DecodeIcon, ScalesToTheAskedSizeKeepingTopAndBottom) {
  // Top half red, bottom half blue, at 64 × 64; asked for 32 × 16.
  std::vector<Rgba> pixels;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) pixels.push_back(y < 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255});
  }
  // Scales by 2 across (64 to 32) and by 4 down (64 to 16). Row 0 samples the red top and row 15
  // the blue bottom, both away from the blend at the middle.
  auto icon = decode_icon(make_png(64, 64, true, pixels), 32, 16);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 16u);
  ASSERT_EQ(icon->pixels.size(), 32u * 16u * 4u);
  EXPECT_EQ(describe(pixel_at(*icon, 5, 0)), describe({255, 0, 0, 255})) << "first row is the top";
  EXPECT_EQ(describe(pixel_at(*icon, 5, 15)), describe({0, 0, 255, 255})) << "last row is the bottom";
}

// Damaged or unusable icon data: an error, never a crash, and GLib is used
// as it asks (no warnings or criticals).
TEST(DecodeIcon, DamagedDataIsAnError) {
  // Every damaged input is derived from the real embedded icon. The size check keeps the cuts and
  // the 64-byte garbled window starting at a third of the size inside the data.
  const Bytes good = embedded_icon();
  ASSERT_GT(good.size(), 100u);
  Bytes garbled = good;
  // XOR with 0x5a flips bits in 64 bytes starting a third of the way in, past the 8-byte
  // signature.
  for (std::size_t i = good.size() / 3; i < good.size() / 3 + 64; ++i) garbled[i] ^= 0x5a;
  Bytes wrong_signature = good;
  // Byte 1 lies inside the 8-byte PNG signature.
  wrong_signature[1] = 'X';

  struct Case {
    const char* name;
    Bytes png;
    // Defaults to a 32 × 32 request; only the zero-size cases override it.
    std::uint32_t width = 32, height = 32;
  };
  const std::string text = "this is not an image";
  // 8 bytes is the PNG signature alone. 33 adds the 25-byte IHDR chunk (length, type, 13 data
  // bytes, CRC). Dropping the last 12 bytes removes the empty IEND chunk.
  const Case cases[] = {
      {"no bytes", {}},
      {"text", Bytes(text.begin(), text.end())},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"header without image data", Bytes(good.begin(), good.begin() + 33)},
      {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"end chunk missing", Bytes(good.begin(), good.end() - 12)},
      {"image data garbled", garbled},
      {"wrong signature", wrong_signature},
      {"zero width asked", good, 0, 32},
      {"zero height asked", good, 32, 0},
  };
  GlibLog::instance().take();
  for (const Case& c : cases) {
    auto icon = decode_icon(c.png, c.width, c.height);
    EXPECT_FALSE(icon) << c.name;
    // error() is read only on a failed result; a success has already failed the check above.
    if (!icon) {
      EXPECT_FALSE(icon.error().empty()) << c.name;
    }
    // Drained after every case, so a GLib message is blamed on the input that caused it.
    EXPECT_EQ(GlibLog::instance().take(), std::vector<std::string>{}) << c.name;
  }
}

// The first half of the embedded icon, the same cut as the damaged-data test's "cut in the middle"
// case, which decode_icon rejects.
Bytes damaged_icon() {
  const Bytes good = embedded_icon();
  return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
}

TEST(AppManifest, ADamagedIconIsLeftOutAndTheRestIsBuilt) {
  const auto normal = kelo::manifest::build_app_manifest(kelo::manifest::connection_screen_bundle());
  const Bytes damaged = damaged_icon();
  // The second argument replaces the icon bytes. Everything else in the manifest must match the
  // normal build.
  const auto without = kelo::manifest::build_app_manifest(kelo::manifest::connection_screen_bundle(), damaged);

  // A good icon yields the 32 × 32 RGBA icon (4096 bytes). A damaged one leaves the optional empty
  // instead of failing the whole build.
  ASSERT_TRUE(normal.default_window_icon);
  EXPECT_EQ(normal.default_window_icon->pixels.size(), 4096u);
  EXPECT_FALSE(without.default_window_icon);

  EXPECT_EQ(without.package.name, normal.package.name);
  EXPECT_EQ(without.package.version, normal.package.version);
  EXPECT_EQ(without.configuration.product_name, "Kelo");
  EXPECT_EQ(without.configuration.content_security_policy, normal.configuration.content_security_policy);
  EXPECT_TRUE(without.permissions);
  EXPECT_TRUE(without.assets);
  EXPECT_EQ(without.page_api_scripts.size(), normal.page_api_scripts.size());
}

// The program as it starts, on the in-process backend: the connection window
// opens with or without the icon, and closing it ends the program with 0.
TEST(AppManifest, TheProgramStartsWithOrWithoutTheIcon) {
  // A fresh directory named after the process id, set as XDG_CONFIG_HOME (overwriting any value),
  // so the program writes its settings there. It is removed at the end of the test.
  const auto config = std::filesystem::temp_directory_path() / ("kelo-menu-tests-" + std::to_string(getpid()));
  std::filesystem::create_directories(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  struct Case {
    const char* name;
    Bytes png;
    bool icon;
  };
  const Case cases[] = {{"the application icon", embedded_icon(), true}, {"a damaged icon", damaged_icon(), false}};
  for (const Case& c : cases) {
    kelo::testing::TestBackend* backend = nullptr;
    bool opened = false;
    bool has_icon = false;
    std::uint32_t icon_width = 0;
    kelo::app::ProgramHooks hooks;
    // Builds the manifest with this case's icon bytes; c is captured by reference and outlives
    // run_program.
    hooks.build_manifest = [&] {
      return kelo::manifest::build_app_manifest(kelo::manifest::connection_screen_bundle(), c.png);
    };
    // Runs the normal setup, then looks up the connection window on the test backend and asks it
    // to close, which must end run_program with exit code 0. It dereferences backend, so the
    // factory below must already have run.
    hooks.setup = [&](kelo::shell::ShellHandle handle) -> kelo::shell::ShellResult<void> {
      auto done = kelo::app::setup_app(handle);
      if (done) {
        if (const auto* window = backend->window("connection")) {
          opened = true;
          has_icon = window->spec.icon != nullptr;
          if (has_icon) icon_width = window->spec.icon->width;
        }
        backend->request_close("connection");
      }
      return done;
    };
    const int code = kelo::app::run_program(
        [&]() -> kelo::Result<std::unique_ptr<kelo::shell::NativeBackend>, std::string> {
          auto made = std::make_unique<kelo::testing::TestBackend>();
          backend = made.get();
          return std::unique_ptr<kelo::shell::NativeBackend>(std::move(made));
        },
        hooks);
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_TRUE(opened) << c.name;
    EXPECT_EQ(has_icon, c.icon) << c.name;
    // The width is recorded only when the window carries an icon, so it is checked only then.
    if (c.icon) {
      EXPECT_EQ(icon_width, 32u) << c.name;
    }
  }
  std::filesystem::remove_all(config);
}

}  // namespace
