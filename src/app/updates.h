// Update checks: one at a time, silent after the first successful workspace
// load or interactive from the menu.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/shell.h"

namespace kelo::app {

enum class UpdateCheckMode { silent, interactive };

// The boxes of the update flow.
inline constexpr std::string_view up_to_date_title = "Kelo is up to date";
inline constexpr std::string_view up_to_date_message =
    "You have the latest desktop version. Kelo's web features update separately when you reopen or refresh "
    "the app.";
inline constexpr std::string_view offer_title = "Desktop update";
inline constexpr std::string_view install_label = "Install update";
inline constexpr std::string_view later_label = "Later";
inline constexpr std::string_view failure_title = "Could not check for updates";
inline constexpr std::string_view failure_message =
    "The desktop update service could not be reached. Please try again later. You can keep using Kelo.";

// "Kelo Desktop <version> is ready. …" for the offered version's canonical text.
[[nodiscard]] std::string offer_message(std::string_view version);

// Starts an update check on the async runtime unless one is running; a
// refused request is dropped without a word, whatever the mode. Returns at
// once; any thread.
void start_update_check(shell::ShellHandle handle, UpdateCheckMode mode);

// The update task; runs on a worker of the async runtime, never on the loop
// thread. Clears `update_check_running` when it ends, after its last box has
// closed; a programming error inside it leaves the flag set.
void run_update_check(shell::ShellHandle handle, UpdateCheckMode mode);

}  // namespace kelo::app
