/*
 * Holds the shell's application state between the native backend and the program: a queue of jobs
 * for the event-loop thread, a record per open window, pending message boxes, a lazily made async
 * runtime and the plugins. Other threads reach the loop through post, which queues a job and wakes
 * the backend once per burst. Backend events find the window record by label and call the handlers
 * the program set. Page messages are checked against this run's random key, then routed to the
 * program's command handler or, for dotted names, through the ACL to a plugin. Shutdown runs in a
 * fixed order: flags, boxes, runtime, callbacks, then other holders.
 */
#include "platform/core/app_core.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/core/access.h"
#include "platform/core/fatal.h"
#include "platform/core/json_text.h"
#include "platform/core/local_origin.h"
#include "platform/core/window_state.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::shell::detail {

namespace {

// 24 random bytes as 48 hex characters; a failed sodium_init goes to die_with_diagnostic before
// randombytes_buf is used.
std::string random_key() {
  if (sodium_init() < 0) die_with_diagnostic("libsodium could not be initialised");
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Splits the kernel's NUL-separated command line into arguments; an unreadable file gives an empty
// list.
std::vector<std::string> read_start_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// A dot marks a plugin command, e.g. "fs.read" is routed to the plugin named fs.
bool is_plugin_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

// How long the shutdown waits for tasks and threads still at work before it
// abandons them with the process.
constexpr std::chrono::seconds abandon_after{5};

}  // namespace

// The page key is new on every construction; page_message refuses any call whose key differs.
AppCore::AppCore() : start_arguments(read_start_arguments()), page_key_(random_key()) {}

// The order is spelled out here rather than left to member declaration order.
AppCore::~AppCore() {
  // Plugins go before the state they registered, in the reverse of their
  // order; the backend goes last.
  while (!plugins.empty()) plugins.pop_back();
  states.clear();
  backend.reset();
}

// Takes the owning pointer by value so it can watch use_count fall to one. Flags come first so no
// new box, job or task is accepted; open boxes are then answered, the runtime is drained outside
// its lock, and callbacks are dropped so the handles they hold go before the wait for other
// holders.
void AppCore::shut_down(std::shared_ptr<AppCore> core) {
  core->begin_shutdown();
  core->close_pending_boxes();
  std::unique_ptr<runtime::AsyncRuntime> runtime;
  {
    std::lock_guard<std::mutex> lock(core->runtime_mutex_);
    runtime = std::move(core->runtime_);
  }
  if (runtime && !runtime->wait_until_idle(abandon_after)) core->abandon("a task of the async runtime");
  runtime.reset();
  core->drop_callbacks();
  // Threads that woke from a sleep or a box may still hold a handle for a moment.
  const auto deadline = std::chrono::steady_clock::now() + abandon_after;
  // Polls every 5 ms until this is the last reference, calling abandon each time the deadline has
  // passed.
  while (core.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) core->abandon("a thread holding the application");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  core.reset();
}

// loop_ended_ makes post refuse jobs, shutting_down_ stops new boxes and runtime tasks, and the
// stop request cuts short sleep_for.
void AppCore::begin_shutdown() {
  loop_ended_.store(true);
  shutting_down_.store(true);
  stop_.request_stop();
}

// Swaps the map out under the lock and answers outside it, so a callback that takes boxes_mutex_
// again cannot deadlock.
void AppCore::close_pending_boxes() {
  std::map<std::uint64_t, std::function<void(MessageAnswer)>> open;
  {
    std::lock_guard<std::mutex> lock(boxes_mutex_);
    open.swap(pending_boxes_);
  }
  for (auto& [id, done] : open) done(MessageAnswer{MessageAnswer::Kind::closed, {}});
}

void AppCore::drop_callbacks() {
  // Everything here may hold handles; it goes outside the locks.
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs.swap(jobs_);
  }
  jobs.clear();
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  // Handles to the core captured in these callbacks go with them, which the use_count wait in
  // shut_down needs.
  command_handler = nullptr;
  setup_step = nullptr;
  menu_handlers.clear();
  window_handlers.clear();
  on_second_instance = nullptr;
  window_state = nullptr;
}

// When the loop ran, the process ends with the stored exit code without running destructors; _Exit
// does not flush, hence the fflush first.
void AppCore::abandon(const std::string& what) {
  const std::string message = what + " is still running at exit; it is abandoned";
  // Without an event loop (tests) this is a fault to see, not an exit.
  if (!loop_ran_.load()) die_with_diagnostic(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(exit_code_.load());
}

// False when a stop was requested before or during the sleep, so a loop like while (sleep_for(d))
// ends at shutdown.
bool AppCore::sleep_for(std::chrono::milliseconds duration) {
  if (stop_.stop_requested()) return false;
  backend->sleep_for(duration, stop_.get_token());
  return !stop_.stop_requested();
}

// done runs at most once: each path that answers first removes the id from pending_boxes_ under
// boxes_mutex_, and the closed path before registration never registers it.
ShellResult<void> AppCore::show_message_box(MessageBox box, std::function<void(MessageAnswer)> done) {
  // Once the loop has ended no box opens any more: it counts as closed.
  if (shutting_down() || loop_ended_.load()) {
    done(MessageAnswer{MessageAnswer::Kind::closed, {}});
    return {};
  }
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(boxes_mutex_);
    id = next_box_++;
    pending_boxes_.emplace(id, std::move(done));
  }
  auto self = shared_from_this();
  // Only a weak pointer is held, so a box the backend keeps open does not keep the core alive; an
  // answer after the core is gone is dropped.
  auto answer = [weak = weak_from_this(), id](MessageAnswer given) {
    auto core = weak.lock();
    if (!core) return;
    std::function<void(MessageAnswer)> finish;
    {
      std::lock_guard<std::mutex> lock(core->boxes_mutex_);
      auto it = core->pending_boxes_.find(id);
      if (it == core->pending_boxes_.end()) return;  // answered at shutdown
      finish = std::move(it->second);
      core->pending_boxes_.erase(it);
    }
    finish(std::move(given));
  };
  auto posted = post([self, box = std::move(box), answer = std::move(answer)]() mutable {
    self->backend->show_message_box(box, std::move(answer));
  });
  if (!posted) {
    // The loop ended meanwhile: closed, unless the shutdown answered it already.
    std::function<void(MessageAnswer)> finish;
    {
      std::lock_guard<std::mutex> lock(boxes_mutex_);
      if (auto it = pending_boxes_.find(id); it != pending_boxes_.end()) {
        finish = std::move(it->second);
        pending_boxes_.erase(it);
      }
    }
    if (finish) finish(MessageAnswer{MessageAnswer::Kind::closed, {}});
  }
  return {};
}

bool AppCore::on_loop_thread() const { return backend && backend->on_loop_thread(); }

// Fails once loop_ended_ is set. From another thread the backend is woken only when no wake is
// pending, so 100 quick posts make one wake call.
ShellResult<void> AppCore::post(std::function<void()> job) {
  if (loop_ended_.load()) return unexpected(ShellError{"the event loop is not running"});
  if (on_loop_thread()) {
    // Keep the order with jobs already queued from other threads.
    run_posted_jobs();
    job();
    return {};
  }
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  if (!wake_pending_.exchange(true)) backend->wake();
  return {};
}

void AppCore::run_posted_jobs() {
  // Cleared before draining, so a post arriving during the drain wakes the backend again rather
  // than being missed.
  wake_pending_.store(false);
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      // Each job runs outside the lock, so it may post more jobs; those run in this same drain.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

// The record is shared, so the caller may keep using it after the window leaves the map.
std::shared_ptr<WindowRecord> AppCore::find_record(std::string_view label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

bool AppCore::has_window(std::string_view label) { return find_record(label) != nullptr; }

// Joins the manifest's page API scripts, each followed by a newline; only the first placeholder in
// the first script gets this run's key.
std::string AppCore::page_api_script() const {
  std::string script;
  for (std::size_t i = 0; i < manifest.page_api_scripts.size(); ++i) {
    std::string text = manifest.page_api_scripts[i];
    if (i == 0) {
      const std::string placeholder = "__KELO_PAGE_KEY__";
      if (auto at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), page_key_);
      }
    }
    script += text;
    script += '\n';
  }
  return script;
}

// The record enters the map before the native window is made, so backend events for the label find
// it; both the label and the webview label, which defaults to the label, must be unused.
ShellResult<ShellWindow> AppCore::build_window(ShellWindowSettings settings) {
  if (settings.webview_label.empty()) settings.webview_label = settings.label;
  auto record = std::make_shared<WindowRecord>();
  record->label = settings.label;
  record->webview_label = settings.webview_label;
  record->on_navigation = std::move(settings.on_navigation);
  record->on_new_window = std::move(settings.on_new_window);
  record->on_page_load = std::move(settings.on_page_load);
  record->title = settings.title;
  record->remember_state = window_state && window_state->remembers_window(settings.label);
  {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    for (const auto& [label, existing] : windows_) {
      if (label == settings.label || existing->webview_label == settings.webview_label) {
        return unexpected(ShellError{"a window with the label `" + settings.label + "` already exists"});
      }
    }
    windows_.emplace(settings.label, record);
  }

  NativeWindowSpec spec;
  spec.label = settings.label;
  spec.title = settings.title;
  if (settings.start_page.kind == StartPage::Kind::local) {
    std::string path = settings.start_page.target;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    spec.start_url = std::string(local_scheme) + "://" + std::string(local_host) + "/" + path;
  } else {
    spec.start_url = settings.start_page.target;
  }
  spec.inner_size = settings.inner_size;
  spec.min_inner_size = settings.min_inner_size;
  spec.centered = settings.centered;
  spec.visible = settings.visible;
  spec.resizable = settings.resizable;
  spec.decorated = settings.decorated;
  spec.drag_drop_handler = settings.drag_drop_handler;
  spec.main_frame_scripts = std::move(settings.init_scripts);
  spec.page_api_script = page_api_script();
  if (record->remember_state && window_state) spec.restore = window_state->restore_geometry(spec.label);
  if (manifest.default_window_icon) spec.icon = &*manifest.default_window_icon;

  auto self = shared_from_this();
  // On the loop thread the creation runs in place, so its failure can be
  // returned; from other threads it is only posted.
  const bool in_place = on_loop_thread();
  // Lets the posted job report a failure; read only when the job ran in place, since otherwise it
  // may not have run yet.
  auto failure = std::make_shared<std::optional<std::string>>();
  auto posted = post([self, record, failure, spec = std::move(spec)]() mutable {
    // Remembered geometry fits the screens of now, not those of the last run.
    // A place remembered where windows could be placed means nothing where
    // the display server places them: the size is fitted to the primary screen.
    if (spec.restore && !self->backend->places_windows()) spec.restore->position.reset();
    const std::vector<WorkArea> screens = self->backend->work_areas();
    if (spec.restore) spec.restore = fit_on_screens(*spec.restore, screens);
    // So is a default size: one that does not fit would have the window
    // manager maximize the window on its own.
    if (spec.inner_size && !(spec.restore && spec.restore->size)) {
      const auto pixels = [](double length) {
        // A length outside 1 to 1048576 becomes 0, which skips the fitting below; 800.7 becomes
        // 800.
        return length >= 1 && length <= 1 << 20 ? static_cast<int>(length) : 0;  // NaN too: the window's own
      };
      const WindowSize wanted{pixels(spec.inner_size->width), pixels(spec.inner_size->height)};
      const auto fitted = fit_on_screens({std::nullopt, wanted, false}, screens).size;
      // Only a size that fitting changed is written back; otherwise the spec keeps its own
      // floating-point size.
      if (wanted.width > 0 && wanted.height > 0 && fitted && *fitted != wanted) {
        spec.inner_size = LogicalSize{static_cast<double>(fitted->width), static_cast<double>(fitted->height)};
      }
    }
    // Held across create_window so set_app_menu cannot replace the menu while the backend reads
    // the pointer.
    std::unique_lock<std::mutex> menu_lock(self->menu_mutex_);
    spec.menu = self->app_menu_ ? &*self->app_menu_ : nullptr;
    auto created = self->backend->create_window(spec);
    menu_lock.unlock();
    // A failed creation removes the record, so the label can be used again.
    if (!created) {
      *failure = created.error();
      std::fprintf(stderr, "window `%s` could not be created: %s\n", spec.label.c_str(), created.error().c_str());
      std::lock_guard<std::mutex> lock(self->windows_mutex_);
      self->windows_.erase(spec.label);
      return;
    }
    record->native_created = true;
  });
  // The loop no longer runs, so no job will create the window and the record goes.
  if (!posted) {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    windows_.erase(record->label);
    return unexpected(posted.error());
  }
  if (in_place && *failure) {
    return unexpected(ShellError{"window `" + record->label + "` could not be created: " + **failure});
  }
  return ShellWindow(handle(), record->label);
}

// The label is checked now and again on the loop thread, where the job runs only while the native
// window exists.
ShellResult<void> AppCore::with_window(const std::string& label, std::function<void()> job) {
  if (!has_window(label)) return unexpected(ShellError{"window `" + label + "` is not open"});
  auto self = shared_from_this();
  return post([self, label, job = std::move(job)] {
    auto record = self->find_record(label);
    if (record && record->native_created) job();
  });
}

void AppCore::add_navigation_completed(const std::string& label, NavigationCompletedHandler handler) {
  if (auto record = find_record(label)) record->navigation_completed.push_back(std::move(handler));
}

ShellResult<void> AppCore::set_app_menu(MenuSpec menu) {
  auto self = shared_from_this();
  return post([self, menu = std::move(menu)]() mutable {
    std::lock_guard<std::mutex> lock(self->menu_mutex_);
    self->app_menu_ = std::move(menu);
    self->backend->set_menu(*self->app_menu_);
  });
}

// When the loop no longer runs the exit happens here: plugins' on_exit runs, output is flushed and
// the process ends with the code.
void AppCore::request_exit(int code) {
  auto self = shared_from_this();
  auto posted = post([self, code] {
    self->exit_code_.store(code);
    self->backend->quit();
  });
  if (!posted) {
    clean_up_before_exit();
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

void AppCore::clean_up_before_exit() {
  // Not once only: the program may go on after a clean-up (an installer that
  // could not start), and its end must save what is then.
  std::lock_guard<std::mutex> lock(cleanup_mutex_);
  auto app = handle();
  for (auto& plugin : plugins) plugin->on_exit(app);
}

// Blocks in the backend's loop; the setup step runs inside it, and a failed setup goes to
// die_with_diagnostic.
int AppCore::run() {
  loop_ran_.store(true);
  auto self = shared_from_this();
  backend->run([self] {
    if (!self->setup_step) return;
    auto result = self->setup_step(self->handle());
    if (!result) {
      die_with_diagnostic("failed to set up the application: " + result.error().message);
    }
  });
  loop_ended_.store(true);
  // What still waits on other threads gives up now, not when the shutdown
  // gets to it: the process is to end at once.
  stop_.request_stop();
  // Plugins get on_exit once the loop ends, before run returns the code request_exit stored.
  clean_up_before_exit();
  return exit_code_.load();
}

// Caller holds runtime_mutex_. Creates the runtime on first use and returns null once shutdown has
// begun, so none is made after shut_down took it.
runtime::AsyncRuntime* AppCore::runtime_locked() {
  if (shutting_down()) return nullptr;
  if (!runtime_) runtime_ = std::make_unique<runtime::AsyncRuntime>(4);
  return runtime_.get();
}

bool AppCore::ensure_runtime() {
  std::lock_guard<std::mutex> lock(runtime_mutex_);
  return runtime_locked() != nullptr;
}

// Without a runtime the task is dropped and an empty handle returned.
runtime::TaskHandle AppCore::spawn(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(runtime_mutex_);
  runtime::AsyncRuntime* runtime = runtime_locked();
  if (!runtime) {
    lock.unlock();
    task = nullptr;  // what it holds goes here, not under the lock
    return {};
  }
  return runtime->spawn_task(std::move(task));
}

std::map<std::string, WindowGeometry> AppCore::remembered_geometries() {
  std::map<std::string, WindowGeometry> out;
  std::lock_guard<std::mutex> lock(windows_mutex_);
  for (const auto& [label, record] : windows_) {
    if (record->remember_state && record->geometry) out.emplace(label, *record->geometry);
  }
  return out;
}

// --- Events from the backend ----------------------------------------------

void AppCore::page_message(const std::string& label, std::string_view top_url, std::string_view message,
                           PageReplySink reply) {
  // The record is looked up first but checked only after the size test, so an oversize message is
  // refused as such.
  auto record = find_record(label);
  // Success goes back to the page as dumped JSON text; an error passes its message unchanged.
  IpcReply ipc_reply(handle(), [reply = std::move(reply)](kelo::Result<nlohmann::json, std::string> answer) {
    if (answer) {
      reply(answer.value().dump());
    } else {
      reply(unexpected(std::move(answer).error()));
    }
  });
  if (message.size() > max_page_message_bytes) {
    ipc_reply.reject(std::string(page_message_too_large));
    return;
  }
  // A page's text may hold lone surrogates; they show as U+FFFD, as in a browser.
  nlohmann::json parsed = nlohmann::json::parse(replace_lone_surrogate_escapes(message), nullptr, false);
  // Parsing without exceptions gives a discarded value on bad JSON; arrays, strings and numbers
  // are refused too.
  if (!record || parsed.is_discarded() || !parsed.is_object()) {
    ipc_reply.reject("invalid page call");
    return;
  }
  // Only the page API of a top-level document knows this run's key.
  auto key = parsed.find("key");
  // sodium_memcmp reads page_key_.size() bytes from both, so the length must match first.
  if (key == parsed.end() || !key->is_string() || key->get_ref<const std::string&>().size() != page_key_.size() ||
      sodium_memcmp(key->get_ref<const std::string&>().data(), page_key_.data(), page_key_.size()) != 0) {
    ipc_reply.reject("page call refused: not made by the page API of this window");
    return;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    ipc_reply.reject("invalid page call");
    return;
  }
  IpcRequest request;
  request.command = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
  request.app = CoreAccess::weak(weak_from_this());
  request.window_label = record->label;
  request.webview_label = record->webview_label;
  request.reply = ipc_reply;
  route_call(std::move(request), top_url);
}

// Reply and command are copied because request is moved into a handler below.
void AppCore::route_call(IpcRequest request, std::string_view top_url) {
  IpcReply reply = request.reply;
  const std::string command = request.command;
  if (!is_plugin_command(command)) {
    // The program's own commands check their caller themselves.
    if (!command_handler || !command_handler(std::move(request))) {
      reply.reject(no_such_command_error(command));
    }
    return;
  }
  CallerInfo caller;
  caller.window_label = request.window_label;
  caller.webview_label = request.webview_label;
  // An unparsable top URL leaves the caller neither local nor with a URL.
  auto top = url::parse(top_url);
  if (top && is_local_url(top.value())) {
    caller.local = true;
  } else if (top) {
    caller.url = std::move(top).value();
  }
  if (auto admitted = check_page_call(manifest, command, caller); !admitted) {
    reply.reject(std::move(admitted).error());
    return;
  }
  auto app = handle();
  // Splits at the first dot: "a.b.c" gives plugin a and command b.c.
  const auto dot = command.find('.');
  const std::string_view plugin_name = std::string_view(command).substr(0, dot);
  const std::string_view plugin_command = std::string_view(command).substr(dot + 1);
  // Plugins are asked in order; the first with the name that accepts the command ends the search.
  for (auto& plugin : plugins) {
    if (plugin->name() == plugin_name && plugin->handle_command(app, plugin_command, request)) return;
  }
  reply.reject(no_such_command_error(command));
}

bool AppCore::navigation_requested(const std::string& label, std::string_view url) {
  auto record = find_record(label);
  // No record or no handler allows navigation; with a handler, an unparsable URL is refused.
  if (!record || !record->on_navigation) return true;
  auto parsed = url::parse(url);
  if (!parsed) return false;
  return record->on_navigation(parsed.value());
}

void AppCore::new_window_requested(const std::string& label, std::string_view url) {
  auto record = find_record(label);
  if (!record || !record->on_new_window) return;
  auto parsed = url::parse(url);
  if (!parsed) return;
  (void)record->on_new_window(std::move(parsed).value(), NewWindowFeatures{label});
}

void AppCore::page_load(const std::string& label, std::string_view url, PageLoadPhase phase) {
  auto record = find_record(label);
  if (!record || !record->on_page_load) return;
  auto parsed = url::parse(url);
  if (!parsed) return;
  record->on_page_load(ShellWindow(handle(), label), parsed.value(), phase);
}

void AppCore::navigation_completed(const std::string& label, const NavigationOutcome& outcome) {
  auto record = find_record(label);
  if (!record) return;
  const NavigationCompletedArgs args(outcome);
  // Handlers are copied, so one that adds another handler for this window does not disturb the
  // loop.
  auto handlers = record->navigation_completed;
  for (auto& handler : handlers) handler(args);
}

void AppCore::window_event(const std::string& label, WindowEventKind kind) {
  auto app = handle();
  for (auto& handler : window_handlers) handler(ShellWindow(app, label), kind);
  // The record stays in the map, marked not created, so with_window jobs for it are skipped.
  if (kind == WindowEventKind::destroyed) {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->native_created = false;
  }
}

void AppCore::geometry_changed(const std::string& label, const WindowGeometry& geometry) {
  auto record = find_record(label);
  if (!record) return;
  // Written under windows_mutex_, the lock under which remembered_geometries reads it.
  std::lock_guard<std::mutex> lock(windows_mutex_);
  record->geometry = geometry;
}

void AppCore::menu_activated(const std::string& id) {
  auto app = handle();
  for (auto& handler : menu_handlers) handler(app, id);
}

LocalResponse AppCore::serve_local(std::string_view url) { return serve_local_file(manifest, url); }

void AppCore::second_instance(std::vector<std::string> args, std::string cwd) {
  if (on_second_instance) on_second_instance(handle(), std::move(args), std::move(cwd));
}

void AppCore::script_dialog(const std::string& label, ScriptDialogKind kind, std::string_view message,
                            std::function<void(bool)> answer) {
  auto record = find_record(label);
  // Without the dialog plugin a page's dialog is dismissed at once.
  if (!record || !show_script_dialog) {
    answer(false);
    return;
  }
  show_script_dialog(record->title, kind, message, std::move(answer));
}

}  // namespace kelo::shell::detail
