// Update checks: one at a time, silent after the first successful workspace
// load or interactive from the menu.
#pragma once

#include "platform/core/shell.h"

namespace kelo::app {

enum class UpdateCheckMode { silent, interactive };

// Starts an update check on the async runtime unless one is running; a
// refused request is dropped without a word. Returns at once.
void start_update_check(shell::ShellHandle handle, UpdateCheckMode mode);

// The update flow; runs as a task. Clears `update_check_running` when it ends.
void run_update_check(shell::ShellHandle handle, UpdateCheckMode mode);

}  // namespace kelo::app
