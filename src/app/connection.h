// The workspace connection: the connection screen's commands and their
// window guard, the "workspace" window and its loads, the load watchdog, the
// switch between the two windows, the navigation policy and the second start.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/shell.h"
#include "platform/url/url.h"
#include "src/service_url/service_url.h"

namespace kelo::app {

inline constexpr auto load_watchdog_delay = std::chrono::seconds(25);
inline constexpr shell::LogicalSize workspace_initial_size{1280, 850};
// Run in every main-frame document of the workspace before the page's scripts.
inline constexpr std::string_view workspace_init_script =
    "Object.defineProperty(window, '__KELO_DESKTOP__', { value: true }); "
    "Object.defineProperty(window, '__KELO_DESKTOP_NOTIFICATIONS__', { value: 1 });";

inline constexpr std::string_view error_unable_to_verify = "Unable to verify this window";
inline constexpr std::string_view error_unavailable = "Unavailable in this window";
inline constexpr std::string_view error_browser = "Your browser could not be opened";
inline constexpr std::string_view error_open_failed = "Kelo could not be opened. Please try again.";

// The command handler. True when the request was one of the three commands
// and has been consumed.
bool dispatch_command(shell::IpcRequest request);

// Nothing when the window is "connection" and shows a page of the local origin.
[[nodiscard]] std::optional<std::string> require_connection_window(const shell::ShellWindow& window);

// The body of `retry_connection`; answers the request itself.
void retry_connection(shell::IpcRequest request);

void set_status(const shell::ShellHandle& handle, std::string_view status);
void start_load_watchdog(const shell::ShellHandle& handle);
// Sleeps the watchdog delay without keeping the application alive; gives up
// when it shuts down meanwhile.
void run_load_watchdog(shell::WeakShellHandle app, std::uint64_t generation);
void show_connection_screen(const shell::ShellHandle& handle);
void attach_load_observer(shell::ShellWindow window, shell::PlatformWebview& webview);
void on_navigation_completed(const shell::ShellWindow& window, const shell::NavigationCompletedArgs& args);
void on_workspace_page_load(shell::ShellWindow webview, const url::Url& url, shell::PageLoadPhase phase);

// The connection screen's page as loaded again after its web process ended:
// the page then makes no connection attempt of its own (one would reload a
// workspace that works), it only shows the status.
inline constexpr std::string_view restored_connection_page = "index.html?restored";
// The web process of a window's page ended. The workspace's: the connection
// screen comes, as after a failed load. The connection screen's: its page is
// loaded again at once, the window left shown or hidden as it was.
void on_web_process_ended(const shell::ShellWindow& window);

bool on_workspace_navigation(const shell::ShellHandle& handle, const url::Url& url);
shell::NewWindowAnswer on_workspace_new_window(const shell::ShellHandle& handle, url::Url url,
                                               shell::NewWindowFeatures features);
// Hands plain web and mail addresses without credentials to the system.
void open_external(const shell::ShellHandle& handle, const url::Url& url);

void on_second_instance(shell::ShellHandle handle, std::vector<std::string> arguments, std::string cwd);

}  // namespace kelo::app
