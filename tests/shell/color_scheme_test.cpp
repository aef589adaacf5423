/*
 * Tests how the desktop's color-scheme values map to ColorScheme and how the dark-theme choice is
 * made. A portal value is an integer and a GSettings value is a string; anything outside the known
 * values maps to no_preference. prefer_dark_theme takes a DesktopColorScheme, whose first member
 * is the portal's value and whose second is GNOME's setting, together with whether the theme
 * itself asks for dark.
 */
#include "platform/core/color_scheme.h"

#include <gtest/gtest.h>

#include <optional>

namespace kelo::shell {
namespace {

TEST(ColorScheme, TheDesktopsValuesAsEachSourceWritesThem) {
  struct PortalCase {
    std::uint32_t value;
    ColorScheme expected;
  };
  // Only 1 and 2 carry a preference. 0, 3 and the largest 32-bit value all give no_preference.
  const PortalCase portal[] = {{0, ColorScheme::no_preference},
                               {1, ColorScheme::prefer_dark},
                               {2, ColorScheme::prefer_light},
                               {3, ColorScheme::no_preference},
                               {0xffffffff, ColorScheme::no_preference}};
  for (const auto& c : portal) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(color_scheme_of_portal(c.value), c.expected);
  }
  struct GSettingsCase {
    const char* value;
    ColorScheme expected;
  };
  // The match is exact and case-sensitive: "PREFER-DARK", "prefer-dark " with a trailing space,
  // and "dark" all give no_preference.
  const GSettingsCase gsettings[] = {
      {"default", ColorScheme::no_preference},     {"prefer-dark", ColorScheme::prefer_dark},
      {"prefer-light", ColorScheme::prefer_light}, {"", ColorScheme::no_preference},
      {"PREFER-DARK", ColorScheme::no_preference}, {"prefer-dark ", ColorScheme::no_preference},
      {"dark", ColorScheme::no_preference}};
  for (const auto& c : gsettings) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(color_scheme_of_gsettings(c.value), c.expected);
  }
}

TEST(ColorScheme, ThePortalSpeaksFirstAndADarkThemeStaysDark) {
  const auto none = ColorScheme::no_preference;
  const auto dark = ColorScheme::prefer_dark;
  const auto light = ColorScheme::prefer_light;
  struct Case {
    const char* name;
    DesktopColorScheme desktop;
    bool theme_prefers_dark;
    bool expected;
  };
  // When the portal has a value it decides and GNOME's setting is ignored, so the portal's light
  // beats GNOME's dark. GNOME's setting counts only when there is no portal value. A light or
  // absent preference never switches off a theme that already asks for dark. The result is true
  // exactly when the deciding value is prefer_dark or the theme asks for dark.
  const Case cases[] = {
      {"no portal, no schema", {}, false, false},
      {"no portal, no schema, the theme asks dark", {}, true, true},
      {"GNOME's setting alone: dark", {std::nullopt, dark}, false, true},
      {"GNOME's setting alone: default", {std::nullopt, none}, false, false},
      {"GNOME's setting alone: light", {std::nullopt, light}, false, false},
      {"the portal alone: dark", {dark, std::nullopt}, false, true},
      {"the portal alone: light", {light, std::nullopt}, false, false},
      {"the portal alone: no preference", {none, std::nullopt}, false, false},
      {"the portal's light over GNOME's dark", {light, dark}, false, false},
      {"the portal's no preference over GNOME's dark", {none, dark}, false, false},
      {"the portal's dark over GNOME's default", {dark, none}, false, true},
      {"a light preference leaves the theme's dark", {light, light}, true, true},
      {"no preference leaves the theme's dark", {none, std::nullopt}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefer_dark_theme(c.desktop, c.theme_prefers_dark), c.expected);
  }
}

}  // namespace
}  // namespace kelo::shell
