// The desktop's colour-scheme preference and what the toolkit makes of it,
// without a display. The GTK backend reads the preference where the desktop
// publishes it and applies the answer; every decision is made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo::shell {

// What the user told the desktop to prefer.
enum class ColorScheme { no_preference, prefer_dark, prefer_light };

// The desktop portal's org.freedesktop.appearance "color-scheme": 1 prefers
// dark, 2 light; 0, and any value a later portal may add, no preference.
[[nodiscard]] ColorScheme color_scheme_of_portal(std::uint32_t value);

// GNOME's org.gnome.desktop.interface "color-scheme": "prefer-dark",
// "prefer-light"; "default", and anything else, no preference.
[[nodiscard]] ColorScheme color_scheme_of_gsettings(std::string_view value);

// The preference as each source gave it; empty where a source gave none
// (no portal answered, no such schema or key installed).
struct DesktopColorScheme {
  std::optional<ColorScheme> portal;     // speaks for every desktop that runs one
  std::optional<ColorScheme> gsettings;  // GNOME's own key, heard where no portal answers
};

// Whether the toolkit asks its theme for the dark variant
// (gtk-application-prefer-dark-theme), which the pages see as
// prefers-color-scheme: dark. `theme_prefers_dark` is what the user's own
// toolkit configuration asks (its settings file, the display's settings) before
// the desktop's preference is applied: a dark choice made there stays, and a
// light or missing preference never turns it off. A theme that is dark by
// itself (a "-dark" theme, GTK_THEME=…:dark) is dark whatever this says.
[[nodiscard]] bool prefer_dark_theme(const DesktopColorScheme& desktop, bool theme_prefers_dark);

}  // namespace kelo::shell
