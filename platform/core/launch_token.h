// The token a launcher hands a program it starts, so that the window it
// shows may take the focus: the startup id (DESKTOP_STARTUP_ID, X11 startup
// notification; GNOME also gives it under Wayland) and xdg-activation's token
// (XDG_ACTIVATION_TOKEN). A second start hands its own to the running
// instance, which presents its window with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::shell {

struct LaunchTokens {
  std::string startup_id;
  std::string activation_token;
};

// Longer ones are no launcher's.
inline constexpr std::size_t max_launch_token_bytes = 1024;

// A token as launchers make them: not empty, not too long, no control
// characters. The bytes are not checked as UTF-8 here.
[[nodiscard]] bool usable_launch_token(std::string_view token);

// The token to present a window with, empty for none: under Wayland
// xdg-activation's, or else the startup id; under X11 only the startup id,
// which also carries the launch's time.
[[nodiscard]] std::string token_to_present_with(const LaunchTokens& tokens, bool wayland);

}  // namespace kelo::shell
