/*
 * Handles the connection screen's three commands and the life of the "workspace" window. Each
 * command first passes begin_connection_command, which checks that the caller is the "connection"
 * window showing a local page. retry_connection either navigates an existing workspace or builds
 * it hidden, aimed at the last service URL or the dashboard, and then arms a load watchdog. A
 * completed service load shows the workspace and hides the connection window, while a failed load
 * or an expired watchdog shows the connection screen instead. DesktopState's load_generation ties
 * these together: each arming, success and fall-back increases it, so a watchdog that has been
 * overtaken finds a different value and does nothing.
 */
#include "src/app/connection.h"

#include <system_error>
#include <thread>

#include "platform/core/fatal.h"
#include "platform/core/local_origin.h"
#include "platform/core/plugins.h"
#include "platform/runtime/async_runtime.h"
#include "src/app/desktop_state.h"
#include "src/app/setup.h"
#include "src/app/updates.h"

namespace kelo::app {

namespace {

// What a connection command runs with once its prelude has passed.
struct ConnectionCall {
  shell::ShellWindow window;
  shell::ShellHandle handle;
};

// The prelude of the connection commands: the calling window, the program's
// handle and the window guard. Rejects the request and gives nothing when
// one of them fails.
std::optional<ConnectionCall> begin_connection_command(shell::IpcRequest& request) {
  // The three checks run in order, and the first one that fails rejects the request with its own
  // message.
  auto window = shell::window_of_request(request);
  if (!window) {
    request.reply.reject(window.error().message);
    return std::nullopt;
  }
  auto handle = shell::shell_handle_of_request(request);
  if (!handle) {
    request.reply.reject(handle.error().message);
    return std::nullopt;
  }
  if (auto refused = require_connection_window(window.value())) {
    request.reply.reject(std::move(*refused));
    return std::nullopt;
  }
  return ConnectionCall{std::move(window).value(), std::move(handle).value()};
}

void connection_status(shell::IpcRequest& request) {
  auto call = begin_connection_command(request);
  if (!call) return;
  // find_state is used instead of desktop_state, so a missing state rejects this request rather
  // than ending the process.
  auto* state = call->handle.find_state<DesktopState>();
  if (!state) {
    request.reply.reject(shell::missing_state_error("state", request.command));
    return;
  }
  // The status is copied while the lock is held, so the lock is released before the reply is sent.
  std::string status(*state->status.lock());
  request.reply.resolve(std::move(status));
}

void open_in_browser(shell::IpcRequest& request) {
  auto call = begin_connection_command(request);
  if (!call) return;
  auto opened = call->handle.require_state<shell::Opener>().open_with_system(dashboard_url());
  if (!opened) {
    request.reply.reject(std::string(error_browser));
    return;
  }
  request.reply.resolve(nullptr);
}

void spawn_retry(shell::IpcRequest request) {
  // The request holds the application weakly, and locking it fails once the application is gone.
  const shell::ShellHandle handle = request.app.lock();
  if (!handle) {
    request.reply.reject("the application is not available");
    return;
  }
  shell::ensure_async_runtime(handle);
  (void)shell::spawn_task(handle, [request = std::move(request)]() mutable {
    // A missing state or a broken lock here stops the program, not just the task.
    shell::run_guarded([&] { retry_connection(std::move(request)); });
  });
}

}  // namespace

bool dispatch_command(shell::IpcRequest request) {
  const std::string_view name = request.command;
  // Names are sorted by length first and then compared exactly. An unknown name, even one of a
  // matching length, returns false and leaves the request unanswered.
  switch (name.size()) {
    case 15:
      if (name != "open_in_browser") return false;
      open_in_browser(request);
      return true;
    case 16:
      if (name != "retry_connection") return false;
      spawn_retry(std::move(request));
      return true;
    case 17:
      if (name != "connection_status") return false;
      connection_status(request);
      return true;
    default:
      return false;
  }
}

std::optional<std::string> require_connection_window(const shell::ShellWindow& window) {
  auto page = shell::current_page_url(window);
  if (!page) return std::string(error_unable_to_verify);
  // A page URL that cannot be read gives "Unable to verify"; a non-local page or another window
  // label gives "Unavailable".
  if (!shell::is_local_url(page.value()) || window.label() != connection_label) return std::string(error_unavailable);
  return std::nullopt;
}

void retry_connection(shell::IpcRequest request) {
  auto call = begin_connection_command(request);
  if (!call) return;
  const shell::ShellHandle handle = call->handle;
  set_status(handle, status_opening);

  std::optional<url::Url> target;
  {
    // The last URL is copied out inside this block, so the lock is not held during navigation or
    // window building.
    auto last = desktop_state(handle).last_url.lock();
    if (*last) target = **last;
  }
  if (!target) {
    auto dashboard = url::parse(dashboard_url());
    // An unparseable dashboard URL ends the process instead of being reported as an ordinary
    // failure.
    if (!dashboard) shell::fatal("the dashboard URL does not parse: " + dashboard_url());
    target = std::move(dashboard).value();
  }

  auto fail = [&] {
    // show_connection_screen increases the generation and sets "unavailable" before the request is
    // rejected.
    show_connection_screen(handle);
    request.reply.reject(std::string(error_open_failed));
  };

  // An existing workspace is reused by navigating it, and no second window is built.
  if (auto existing = shell::find_window(handle, workspace_label)) {
    if (!shell::navigate_webview(*existing, *target)) return fail();
    start_load_watchdog(handle);
    request.reply.resolve(nullptr);
    return;
  }

  shell::ShellWindowSettings settings;
  settings.label = std::string(workspace_label);
  settings.webview_label = std::string(workspace_label);
  settings.start_page = shell::StartPage::remote(*target);
  settings.title = "Kelo";
  settings.inner_size = workspace_initial_size;
  settings.min_inner_size = minimum_window_size;
  // The workspace starts hidden; only on_navigation_completed shows it, after a successful service
  // load.
  settings.visible = false;
  settings.drag_drop_handler = false;
  settings.init_scripts.emplace_back(workspace_init_script);
  settings.on_navigation = [nav_handle = handle](const url::Url& url) {
    return on_workspace_navigation(nav_handle, url);
  };
  settings.on_new_window = [window_handle = handle](url::Url url, shell::NewWindowFeatures features) {
    return on_workspace_new_window(window_handle, std::move(url), std::move(features));
  };
  settings.on_page_load = &on_workspace_page_load;
  auto built = shell::build_shell_window(handle, std::move(settings));
  if (!built) return fail();
  // A failure to attach the load observer is handled like a failed build, even though the window
  // already exists.
  auto observed = shell::with_platform_webview(
      built.value(),
      [window_copy = built.value()](shell::PlatformWebview& webview) { attach_load_observer(window_copy, webview); });
  if (!observed) return fail();
  start_load_watchdog(handle);
  request.reply.resolve(nullptr);
}

void attach_load_observer(shell::ShellWindow window, shell::PlatformWebview& webview) {
  webview.subscribe_navigation_completed([window = std::move(window)](const shell::NavigationCompletedArgs& args) {
    on_navigation_completed(window, args);
  });
}

void set_status(const shell::ShellHandle& handle, std::string_view status) {
  auto& state = desktop_state(handle);
  *state.status.lock() = status;
}

void start_load_watchdog(const shell::ShellHandle& handle) {
  auto& state = desktop_state(handle);
  // The watchdog keeps the counter's new value: a counter of 4 becomes 5, and the watchdog
  // remembers 5.
  const std::uint64_t generation = state.load_generation.fetch_add(1) + 1;
  try {
    // The detached thread holds only a weak handle, so it does not keep the application alive. If
    // the thread cannot be created, the process ends.
    std::thread([app = handle.weak(), generation]() mutable {
      run_load_watchdog(std::move(app), generation);
    }).detach();
  } catch (const std::system_error& e) {
    shell::fatal(std::string("the load watchdog could not be started: ") + e.what());
  }
}

void run_load_watchdog(shell::WeakShellHandle app, std::uint64_t generation) {
  if (!shell::sleep_for(app, load_watchdog_delay)) return;
  const shell::ShellHandle handle = app.lock();
  if (!handle) return;
  // A programming error here has no caller to unwind to: it ends the process.
  shell::run_guarded([&] {
    // The watchdog fires only if nothing has changed the counter since it was armed; if a success
    // moved the counter from 5 to 6, a watchdog holding 5 does nothing.
    if (desktop_state(handle).load_generation.load() == generation) show_connection_screen(handle);
  });
}

void show_connection_screen(const shell::ShellHandle& handle) {
  // Increasing the counter here cancels any pending watchdog, which would otherwise show the
  // screen a second time.
  desktop_state(handle).load_generation.fetch_add(1);
  set_status(handle, status_unavailable);
  if (auto connection = shell::find_window(handle, connection_label)) {
    (void)shell::show_window(*connection);
    (void)shell::focus_window(*connection);
  }
  if (auto workspace = shell::find_window(handle, workspace_label)) (void)shell::hide_window(*workspace);
}

void on_navigation_completed(const shell::ShellWindow& window, const shell::NavigationCompletedArgs& args) {
  const shell::ShellHandle& handle = window.handle();
  if (args.is_success()) {
    auto page = shell::current_page_url(window);
    // A successful load of a non-service page changes nothing, and the armed watchdog keeps
    // running.
    if (!page || !is_service_url(page.value())) return;
    auto& state = desktop_state(handle);
    state.load_generation.fetch_add(1);
    set_status(handle, status_connected);
    (void)shell::show_window(window);
    if (auto connection = shell::find_window(handle, connection_label)) (void)shell::hide_window(*connection);
    // The exchange lets only the first successful load start the silent update check.
    if (!state.startup_check_done.exchange(true)) start_update_check(handle, UpdateCheckMode::silent);
    return;
  }
  // A cancelled navigation (one replaced by a newer one, say) changes nothing.
  if (args.web_error_status() != shell::WebErrorStatus::operation_canceled) show_connection_screen(handle);
}

void on_workspace_page_load(shell::ShellWindow webview, const url::Url& url, shell::PageLoadPhase phase) {
  // Every start of a service page load arms the watchdog again and overtakes the previous one.
  if (phase == shell::PageLoadPhase::started && is_service_url(url)) start_load_watchdog(webview.handle());
}

void on_web_process_ended(const shell::ShellWindow& window) {
  const shell::ShellHandle& handle = window.handle();
  if (window.label() == workspace_label) {
    show_connection_screen(handle);
    return;
  }
  if (window.label() != connection_label) return;
  auto page = url::parse(std::string(shell::local_scheme) + "://" + std::string(shell::local_host) + "/" +
                         std::string(restored_connection_page));
  if (!page) shell::fatal("the connection page's address does not parse");
  (void)shell::navigate_webview(window, page.value());
}

bool on_workspace_navigation(const shell::ShellHandle& handle, const url::Url& url) {
  // A service URL is remembered for later retries and allowed; any other URL is offered to the
  // system and blocked in the workspace.
  if (is_service_url(url)) {
    url::Url copy = url;
    auto last = desktop_state(handle).last_url.lock();
    *last = std::move(copy);
    return true;
  }
  open_external(handle, url);
  return false;
}

shell::NewWindowAnswer on_workspace_new_window(const shell::ShellHandle& handle, url::Url url,
                                               shell::NewWindowFeatures /*features*/) {
  open_external(handle, url);
  // The workspace never opens new windows; the address is offered to the system instead.
  return shell::NewWindowAnswer::deny;
}

void open_external(const shell::ShellHandle& handle, const url::Url& url) {
  const std::string_view scheme = url.scheme();
  // Only http, https and mailto addresses without a username or password reach the system opener.
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  if (!url.username().empty() || url.has_password()) return;
  (void)handle.require_state<shell::Opener>().open_with_system(url.href());
}

void on_second_instance(shell::ShellHandle handle, std::vector<std::string> /*arguments*/, std::string /*cwd*/) {
  std::string_view label;
  {
    auto status = desktop_state(handle).status.lock();
    // The status picks the window to bring forward: "connected" selects the workspace, and any
    // other status selects the connection window.
    label = *status == status_connected ? workspace_label : connection_label;
  }
  auto window = shell::find_window(handle, label);
  if (!window) return;
  (void)shell::unminimize_window(*window);
  (void)shell::show_window(*window);
  (void)shell::focus_window(*window);
}

}  // namespace kelo::app
