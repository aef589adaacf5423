// The shell's shared bookkeeping behind ShellHandle: windows by label, the
// job queue of the event loop, page calls and their access check, the local
// origin, the application-wide menu and the exit path.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/app_manifest.h"
#include "platform/core/native_backend.h"
#include "platform/core/plugin_host.h"
#include "platform/core/shell.h"
#include "platform/core/state_registry.h"

namespace kelo::runtime {
class AsyncRuntime;
}

namespace kelo::shell::detail {

struct WindowRecord {
  std::string label;
  std::string webview_label;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  PageLoadHook on_page_load;
  std::vector<NavigationCompletedHandler> navigation_completed;
  std::optional<WindowGeometry> geometry;
  std::string title;
  bool remember_state = false;
  bool native_created = false;
};

class AppCore;

// The shell's own way to the core behind its handles; nothing outside the
// shell's files uses it.
struct CoreAccess {
  static AppCore& core(const ShellHandle& app) { return *app.core_; }
  static ShellHandle handle(std::shared_ptr<AppCore> core) { return ShellHandle(std::move(core)); }
  static WeakShellHandle weak(std::weak_ptr<AppCore> core) { return WeakShellHandle(std::move(core)); }
  static const std::weak_ptr<AppCore>& weak_core(const WeakShellHandle& app) { return app.core_; }
  static ShellApp app(std::shared_ptr<AppCore> core) { return ShellApp(std::move(core)); }
};

inline AppCore& core_of(const ShellHandle& app) { return CoreAccess::core(app); }

class AppCore final : public BackendEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Set while building.
  StateRegistry states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupStep setup_step;
  std::string service_host;
  std::vector<MenuEventHandler> menu_handlers;
  std::vector<WindowEventHandler> window_handlers;
  std::vector<std::string> start_arguments;
  AppManifest manifest;
  std::unique_ptr<NativeBackend> backend;

  [[nodiscard]] ShellHandle handle() { return CoreAccess::handle(shared_from_this()); }
  [[nodiscard]] const std::string& page_key() const { return page_key_; }

  ShellResult<void> post(std::function<void()> job);
  [[nodiscard]] bool on_loop_thread() const;
  // Runs `fn` on the loop thread and waits for its result (in place on it).
  template <typename T>
  std::optional<T> call_on_loop(std::function<T()> fn);

  ShellResult<ShellWindow> build_window(ShellWindowSettings settings);
  [[nodiscard]] bool has_window(std::string_view label);
  ShellResult<void> with_window(const std::string& label, std::function<void()> job);
  void add_navigation_completed(const std::string& label, NavigationCompletedHandler handler);

  ShellResult<void> set_app_menu(MenuSpec menu);
  void request_exit(int code);
  void clean_up_before_exit();
  int run();

  // Creates the runtime on first use; false once the application shuts down.
  bool ensure_runtime();
  // Queues `task`; dropped (and reported done) once the application shuts down.
  runtime::TaskHandle spawn(std::function<void()> task);

  // Sleeps on the backend's clock; false when the shutdown began.
  bool sleep_for(std::chrono::milliseconds duration);
  // Stopped once the event loop has ended.
  [[nodiscard]] std::stop_token ending_token() const { return stop_.get_token(); }
  [[nodiscard]] bool shutting_down() const { return shutting_down_.load(); }

  // Boxes are answered once: by the backend, or with `closed` at shutdown.
  ShellResult<void> show_message_box(MessageBox box, std::function<void(MessageAnswer)> done);

  // Set by the window-state plugin; it outlives the windows.
  WindowStateDelegate* window_state = nullptr;

  // Known geometry of every window that remembers its state.
  std::map<std::string, WindowGeometry> remembered_geometries();

  // BackendEvents
  void page_message(const std::string& label, std::string_view top_url, std::string_view message,
                    PageReplySink reply) override;
  bool navigation_requested(const std::string& label, std::string_view url) override;
  void new_window_requested(const std::string& label, std::string_view url) override;
  void page_load(const std::string& label, std::string_view url, PageLoadPhase phase) override;
  void navigation_completed(const std::string& label, const NavigationOutcome& outcome) override;
  void window_event(const std::string& label, WindowEventKind kind) override;
  void geometry_changed(const std::string& label, const WindowGeometry& geometry) override;
  void menu_activated(const std::string& id) override;
  LocalResponse serve_local(std::string_view url) override;
  void second_instance(std::vector<std::string> args, std::string cwd) override;
  void script_dialog(const std::string& label, ScriptDialogKind kind, std::string_view message,
                     std::function<void(bool)> answer) override;
  void run_posted_jobs() override;

  std::function<void(ShellHandle, std::vector<std::string>, std::string)> on_second_instance;
  // Set by the dialog plugin: shows a page's alert or confirm as a box with
  // the window's title. Loop thread.
  std::function<void(const std::string& title, ScriptDialogKind, std::string_view message, std::function<void(bool)>)>
      show_script_dialog;

  // The ordered shutdown behind ShellApp's destructor, on the owner's thread:
  // see ShellApp. `core` is the owner's reference; the core is destroyed here.
  static void shut_down(std::shared_ptr<AppCore> core);

 private:
  void begin_shutdown();
  void close_pending_boxes();
  void drop_callbacks();
  [[noreturn]] void abandon(const std::string& what);

  std::string page_api_script() const;
  void route_call(IpcRequest request, std::string_view top_url);

  std::string page_key_;
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
  std::shared_ptr<WindowRecord> find_record(std::string_view label);

  std::mutex jobs_mutex_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> wake_pending_{false};

  std::mutex menu_mutex_;
  std::optional<MenuSpec> app_menu_;

  // The runtime, made on first use; null once the application shuts down.
  // Under runtime_mutex_.
  runtime::AsyncRuntime* runtime_locked();
  std::mutex runtime_mutex_;
  std::unique_ptr<runtime::AsyncRuntime> runtime_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> loop_ran_{false};
  std::mutex cleanup_mutex_;

  std::atomic<bool> shutting_down_{false};
  std::stop_source stop_;

  std::mutex boxes_mutex_;
  std::uint64_t next_box_ = 0;
  std::map<std::uint64_t, std::function<void(MessageAnswer)>> pending_boxes_;
};

template <typename T>
std::optional<T> AppCore::call_on_loop(std::function<T()> fn) {
  if (on_loop_thread()) return fn();
  auto result = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  auto posted = post([fn = std::move(fn), result, done, finished] {
    *result = fn();
    std::lock_guard<std::mutex> lock(done->first);
    *finished = true;
    done->second.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock<std::mutex> lock(done->first);
  // The loop may end before it runs the job: give up then.
  while (!*finished) {
    if (done->second.wait_for(lock, std::chrono::milliseconds(200)) == std::cv_status::timeout && loop_ended_.load()) {
      return std::nullopt;
    }
  }
  return std::move(*result);
}

}  // namespace kelo::shell::detail
