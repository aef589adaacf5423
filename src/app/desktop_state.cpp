/*
 * Looks up the registered DesktopState; a missing one ends the process through shell::fatal,
 * reporting the caller's source location.
 */
#include "src/app/desktop_state.h"

#include "platform/core/fatal.h"

namespace kelo::app {

void desktop_state_missing(std::source_location where) {
  shell::fatal(shell::StateRegistry::missing_state_message(shell::type_name<DesktopState>()), where);
}

DesktopState& desktop_state(const shell::ShellHandle& app, std::source_location where) {
  if (auto* state = app.find_state<DesktopState>()) return *state;
  desktop_state_missing(where);
}

}  // namespace kelo::app
