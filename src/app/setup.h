// The setup step (menu and connection window) and the menu and window handlers.
#pragma once

#include <string>

#include "platform/core/shell.h"

namespace kelo::app {

inline constexpr shell::LogicalSize minimum_window_size{720, 560};
inline constexpr shell::LogicalSize connection_initial_size{960, 700};

// Builds the application menu, makes it application-wide and opens the
// "connection" window. Loop thread, once.
shell::ShellResult<void> setup_app(shell::ShellHandle handle);

// Carries out the application menu's items. Loop thread; never waits.
void on_menu_event(shell::ShellHandle handle, std::string selection);

// A close request on any window ends the program with exit code 0.
void on_window_event(shell::ShellWindow window, shell::WindowEventKind event);

// The About box's message.
[[nodiscard]] std::string about_message();

}  // namespace kelo::app
