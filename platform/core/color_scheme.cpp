#include "platform/core/color_scheme.h"

namespace kelo::shell {

ColorScheme color_scheme_of_portal(std::uint32_t value) {
  switch (value) {
    case 1:
      return ColorScheme::prefer_dark;
    case 2:
      return ColorScheme::prefer_light;
    default:
      return ColorScheme::no_preference;
  }
}

ColorScheme color_scheme_of_gsettings(std::string_view value) {
  if (value == "prefer-dark") return ColorScheme::prefer_dark;
  if (value == "prefer-light") return ColorScheme::prefer_light;
  return ColorScheme::no_preference;
}

bool prefer_dark_theme(const DesktopColorScheme& desktop, bool theme_prefers_dark) {
  // The portal reads the desktop's own setting (on GNOME the same key), so
  // once it answers it has the last word, "no preference" included.
  const std::optional<ColorScheme> preference = desktop.portal ? desktop.portal : desktop.gsettings;
  return theme_prefers_dark || preference == ColorScheme::prefer_dark;
}

}  // namespace kelo::shell
