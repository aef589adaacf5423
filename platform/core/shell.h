// The webview application shell: native windows with one webview each, page
// calls with an access check, an application menu, an event loop, a registry
// of managed state, plugins, exit.
//
// Threads: the thread that runs the event loop owns every native window and
// webview. Functions marked "any thread" post their request to the loop when
// called elsewhere and run it in place when called on the loop thread; the
// result of a posted request says only whether it could be posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/core/state_registry.h"
#include "platform/core/web_error_status.h"
#include "platform/url/url.h"

namespace kelo::runtime {
class TaskHandle;
}

namespace kelo::shell {

struct AppManifest;
class NativeBackend;
namespace detail {
class AppCore;
struct CoreAccess;
}  // namespace detail

// The shell's error value.
struct ShellError {
  std::string message;
};
template <typename T>
using ShellResult = kelo::Result<T, ShellError>;

// The local origin of the built-in pages: "kelo://localhost/<file>".
inline constexpr std::string_view local_scheme = "kelo";
inline constexpr std::string_view local_host = "localhost";
// The host name of the local origin in its http(s) form. This shell serves
// its pages only on the custom scheme, so no page ever has it; the window
// guard still accepts it as local.
inline constexpr std::string_view local_http_host = "kelo.localhost";
// The host the page API would answer on over http (named in connect-src).
inline constexpr std::string_view ipc_host = "ipc.localhost";

struct LogicalSize {
  double width = 0;
  double height = 0;
};

enum class PageLoadPhase { started, finished };
// `web_process_ended`: the process that ran the window's page ended (a crash,
// a memory limit, a kill) and the webview shows nothing until it loads again.
enum class WindowEventKind { close_requested, destroyed, moved, resized, focused, web_process_ended, other };
enum class NewWindowAnswer { allow, create, deny };

class ShellHandle;
class ShellWindow;

// What a new-window request carries besides its URL.
struct NewWindowFeatures {
  std::string opener_label;
};

using NavigationHook = std::function<bool(const url::Url&)>;
using NewWindowHook = std::function<NewWindowAnswer(url::Url, NewWindowFeatures)>;
using PageLoadHook = std::function<void(ShellWindow, const url::Url&, PageLoadPhase)>;

// Start page of a window: a file of the local origin or an external address.
struct StartPage {
  enum class Kind { local, remote } kind = Kind::local;
  std::string target;  // a local path ("index.html") or an absolute URL
  static StartPage local(std::string path) { return {Kind::local, std::move(path)}; }
  static StartPage remote(const url::Url& url) { return {Kind::remote, std::string(url.href())}; }
};

// Everything the shell builds a window and its webview from.
struct ShellWindowSettings {
  std::string label;
  std::string webview_label;
  StartPage start_page;
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool centered = false;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool drag_drop_handler = true;
  // Run in every main-frame document before the page's own scripts.
  std::vector<std::string> init_scripts;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
};

class WeakShellHandle;

// The cloneable handle to the running application. It keeps the application
// alive: threads and tasks that outlive a call keep a WeakShellHandle instead.
// Any thread.
class ShellHandle {
 public:
  ShellHandle() = default;

  [[nodiscard]] StateRegistry& state() const;
  template <typename T>
  [[nodiscard]] T* find_state() const {
    return state().find_state<T>();
  }
  template <typename T>
  [[nodiscard]] T& require_state(std::source_location where = std::source_location::current()) const {
    return state().require_state<T>(where);
  }

  // Posts `job` to the event loop (in place on the loop thread). Jobs posted
  // from one thread run in the order they were posted.
  ShellResult<void> post(std::function<void()> job) const;
  [[nodiscard]] bool on_loop_thread() const;

  [[nodiscard]] const AppManifest& manifest() const;
  // The arguments this process was started with, the program's name first.
  [[nodiscard]] const std::vector<std::string>& start_arguments() const;
  [[nodiscard]] WeakShellHandle weak() const;
  explicit operator bool() const { return core_ != nullptr; }

 private:
  friend struct detail::CoreAccess;
  explicit ShellHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

// A handle that does not keep the application alive. Any thread.
class WeakShellHandle {
 public:
  WeakShellHandle() = default;
  // The application while it runs; an empty handle once it is shutting down.
  [[nodiscard]] ShellHandle lock() const;

 private:
  friend class ShellHandle;
  friend struct detail::CoreAccess;
  explicit WeakShellHandle(std::weak_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::AppCore> core_;
};

// The result of a page call. Exactly one answer reaches the page; later ones
// are ignored, and a call whose last reply is dropped unanswered is rejected.
// The sink runs on the loop thread. Any thread.
class IpcReply {
 public:
  using Sink = std::function<void(kelo::Result<nlohmann::json, std::string>)>;
  IpcReply() = default;
  IpcReply(const ShellHandle& app, Sink sink);
  void resolve(nlohmann::json value) const;
  void reject(std::string error) const;
  [[nodiscard]] bool answered() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The text a page gets for a call that was dropped unanswered.
inline constexpr std::string_view unanswered_call_error = "the page call was not answered";

// One call from a page.
struct IpcRequest {
  std::string command;
  nlohmann::json args;
  WeakShellHandle app;
  std::string window_label;
  std::string webview_label;
  IpcReply reply;
};

// A native top-level window with one webview, found by its label. Holding it
// does not keep the native window open.
class ShellWindow {
 public:
  ShellWindow(ShellHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const ShellHandle& handle() const { return app_; }

 private:
  ShellHandle app_;
  std::string label_;
};

// --- Window operations (any thread) ---------------------------------------
[[nodiscard]] std::optional<ShellWindow> find_window(const ShellHandle& app, std::string_view label);
ShellResult<ShellWindow> build_shell_window(const ShellHandle& app, ShellWindowSettings settings);
ShellResult<void> show_window(const ShellWindow& window);
ShellResult<void> hide_window(const ShellWindow& window);
ShellResult<void> focus_window(const ShellWindow& window);
ShellResult<void> unminimize_window(const ShellWindow& window);
ShellResult<void> navigate_webview(const ShellWindow& window, const url::Url& target);
ShellResult<void> reload_webview(const ShellWindow& window);
// The webview's current URL; waits for the loop when called elsewhere.
ShellResult<url::Url> current_page_url(const ShellWindow& window);

// --- Native webview jobs ----------------------------------------------------
// The outcome of one main-frame navigation.
class NavigationCompletedArgs {
 public:
  explicit NavigationCompletedArgs(const NavigationOutcome& outcome) : outcome_(outcome) {}
  [[nodiscard]] bool is_success() const { return outcome_.success; }
  [[nodiscard]] WebErrorStatus web_error_status() const { return outcome_.status; }

 private:
  NavigationOutcome outcome_;
};
using NavigationCompletedHandler = std::function<void(const NavigationCompletedArgs&)>;

// What a job posted with `with_platform_webview` gets: the webview's native
// side as the shell exposes it.
class PlatformWebview {
 public:
  virtual ~PlatformWebview() = default;
  virtual void subscribe_navigation_completed(NavigationCompletedHandler handler) = 0;
};
ShellResult<void> with_platform_webview(const ShellWindow& window, std::function<void(PlatformWebview&)> job);

// --- Page calls -----------------------------------------------------------
ShellResult<ShellWindow> window_of_request(const IpcRequest& request);
ShellResult<ShellHandle> shell_handle_of_request(const IpcRequest& request);
// True when the command handler consumed the request.
using CommandHandler = std::function<bool(IpcRequest)>;
std::string no_such_command_error(std::string_view command);
std::string missing_state_error(std::string_view key, std::string_view command);

// --- Menus ----------------------------------------------------------------
struct MenuEntry {
  enum class Kind { item, separator, quit, submenu } kind = Kind::item;
  std::string id;
  std::string text;  // with "_" before the access key, as GTK writes mnemonics
  std::vector<MenuEntry> children;
};
struct SubmenuSpec {
  std::string title;
  std::vector<ShellResult<MenuEntry>> entries;
};
struct MenuSpec {
  std::vector<MenuEntry> submenus;
};
SubmenuSpec begin_submenu(const ShellHandle& app, std::string title);
void add_menu_item(SubmenuSpec& submenu, std::string id, std::string text);
// The shell's predefined entries; created on the loop thread.
ShellResult<MenuEntry> predefined_separator(const ShellHandle& app);
ShellResult<MenuEntry> predefined_quit(const ShellHandle& app);
ShellResult<MenuEntry> finish_submenu(SubmenuSpec submenu);
void add_submenu(MenuSpec& menu, MenuEntry submenu);
// Makes `menu` the application-wide menu, shown by every window without one of its own.
ShellResult<void> set_app_menu(const ShellHandle& app, MenuSpec menu);

// --- Exit -----------------------------------------------------------------
// Ends the event loop with `code`; when it cannot be reached, runs the
// clean-up and ends the process at once.
void exit_application(const ShellHandle& app, int code);
// Runs what must happen before the process ends (saving window state). Every
// call runs it again and saves what is then: a process that goes on after one
// (an installer that could not start) saves again when it ends. Any thread.
void clean_up_before_exit(const ShellHandle& app);
// Runs the clean-up before exit, then starts the program again in place of
// this process with its start arguments. Does not return. Never on the loop
// thread while windows are open.
[[noreturn]] void restart_application(const ShellHandle& app);

// --- Plugins --------------------------------------------------------------
class ShellApp;
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once while the application is built; may register state.
  virtual ShellResult<void> initialize(const ShellHandle& app) = 0;
  // Handles a page call of one of its commands ("<plugin>.<command>").
  // Returns false for a command it does not know.
  virtual bool handle_command(const ShellHandle& /*app*/, std::string_view /*command*/, IpcRequest& /*request*/) {
    return false;
  }
  // Called by each clean-up before exit: when the event loop has ended, and
  // whenever the application asks for it before the process ends. May run
  // more than once, on any thread, never twice at the same time.
  virtual void on_exit(const ShellHandle& /*app*/) {}
};

using SetupStep = std::function<ShellResult<void>(ShellHandle)>;
using MenuEventHandler = std::function<void(ShellHandle, std::string)>;
using WindowEventHandler = std::function<void(ShellWindow, WindowEventKind)>;

// The application under construction; consumed by `build_application`.
class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;
  ShellBuilder& operator=(ShellBuilder&&) noexcept;

  ShellBuilder& plugin(std::unique_ptr<Plugin> plugin);
  StateRegistry& state();
  ShellBuilder& invoke_handler(CommandHandler handler);
  ShellBuilder& setup(SetupStep step);
  ShellBuilder& on_menu_event(MenuEventHandler handler);
  ShellBuilder& on_window_event(WindowEventHandler handler);
  // The only host whose pages (https, port 443, no credentials) the windows'
  // main frames may load. Every other http or https main-frame request is
  // stopped in the web process before it is sent and handed to the window's
  // navigation hook instead. Without it, nothing is stopped there.
  ShellBuilder& service_host(std::string host);

 private:
  friend ShellResult<ShellApp> build_application(ShellBuilder, AppManifest, std::unique_ptr<NativeBackend>);
  std::shared_ptr<detail::AppCore> core_;
};

// The application's owner. Destroying it shuts the application down in
// order, on this thread: waiting threads and sleepers are woken, boxes still
// open count as closed, the async runtime's tasks end, then the windows'
// hooks, the plugins, the managed state and the backend go. A task still
// running after a short wait is abandoned with the process.
class ShellApp {
 public:
  ShellApp(ShellApp&&) noexcept = default;
  ShellApp& operator=(ShellApp&&) = delete;
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;
  ~ShellApp();
  [[nodiscard]] ShellHandle handle() const;
  // Runs the setup step and the event loop on this thread until an exit is
  // asked for; then runs the plugins' exit work and returns the exit code.
  int run_event_loop();
  // Runs the setup step without an event loop (tests drive the loop themselves).
  ShellResult<void> run_setup();

 private:
  friend struct detail::CoreAccess;
  explicit ShellApp(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::AppCore> core_;
};

ShellResult<ShellApp> build_application(ShellBuilder builder, AppManifest manifest,
                                        std::unique_ptr<NativeBackend> backend);

// The shell's async runtime, created on first use; tasks run off the loop thread.
void ensure_async_runtime(const ShellHandle& app);
runtime::TaskHandle spawn_task(const ShellHandle& app, std::function<void()> task);

// Sleeps the calling thread (never the loop thread) on the backend's clock.
// False when the application began to shut down meanwhile (or already had):
// the sleep ends early then and the caller should give up.
[[nodiscard]] bool sleep_for(const ShellHandle& app, std::chrono::milliseconds duration);
[[nodiscard]] bool sleep_for(const WeakShellHandle& app, std::chrono::milliseconds duration);
// Stopped as soon as the event loop has ended: waits on other threads (network
// requests above all) give up then, so that the process ends at once. Any thread.
[[nodiscard]] std::stop_token ending_token(const ShellHandle& app);

// The names of the application's plugins, in the order they were added.
[[nodiscard]] std::vector<std::string> plugin_names(const ShellHandle& app);

}  // namespace kelo::shell
