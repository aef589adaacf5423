// The program's one application state object, shared by the connection
// logic, the second-start rule and the update flow.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/poison_lock.h"
#include "platform/core/shell.h"
#include "platform/url/url.h"

namespace kelo::app {

// The connection status texts; they cross the command interface unchanged.
inline constexpr std::string_view status_opening = "opening";
inline constexpr std::string_view status_connected = "connected";
inline constexpr std::string_view status_unavailable = "unavailable";

inline constexpr std::string_view workspace_label = "workspace";
inline constexpr std::string_view connection_label = "connection";

struct DesktopState {
  // The last workspace URL that passed the service URL test.
  shell::PoisonLock<std::optional<url::Url>> last_url;
  // Grows with every watchdog arming, successful service load and fall-back.
  std::atomic<std::uint64_t> load_generation{0};
  // One of the three status texts; replaced whole.
  shell::PoisonLock<std::string_view> status{status_opening};
  std::atomic<bool> update_check_running{false};
  std::atomic<bool> startup_check_done{false};
};

// Stops the operation: the state was looked up before it was registered.
[[noreturn]] void desktop_state_missing(std::source_location where = std::source_location::current());

// The registered state; its absence stops the operation.
[[nodiscard]] DesktopState& desktop_state(const shell::ShellHandle& app,
                                          std::source_location where = std::source_location::current());

}  // namespace kelo::app
