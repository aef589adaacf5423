#include "platform/core/app_core.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/core/access.h"
#include "platform/core/fatal.h"
#include "platform/core/local_origin.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::shell::detail {

namespace {

std::string random_key() {
  if (sodium_init() < 0) die_with_diagnostic("libsodium could not be initialised");
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::vector<std::string> read_start_arguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

bool is_plugin_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

}  // namespace

AppCore::AppCore() : start_arguments(read_start_arguments()), page_key_(random_key()) {}

AppCore::~AppCore() = default;

bool AppCore::on_loop_thread() const { return backend && backend->on_loop_thread(); }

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
  wake_pending_.store(false);
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::shared_ptr<WindowRecord> AppCore::find_record(std::string_view label) {
  std::lock_guard<std::mutex> lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

bool AppCore::has_window(std::string_view label) { return find_record(label) != nullptr; }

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

ShellResult<ShellWindow> AppCore::build_window(ShellWindowSettings settings) {
  if (settings.webview_label.empty()) settings.webview_label = settings.label;
  auto record = std::make_shared<WindowRecord>();
  record->label = settings.label;
  record->webview_label = settings.webview_label;
  record->on_navigation = std::move(settings.on_navigation);
  record->on_new_window = std::move(settings.on_new_window);
  record->on_page_load = std::move(settings.on_page_load);
  record->title = settings.title;
  record->remember_state = remembers_window && remembers_window(settings.label);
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
  if (record->remember_state && restore_geometry) spec.restore = restore_geometry(spec.label);
  if (manifest.default_window_icon) spec.icon = &*manifest.default_window_icon;

  auto self = shared_from_this();
  // On the loop thread the creation runs in place, so its failure can be
  // returned; from other threads it is only posted.
  const bool in_place = on_loop_thread();
  auto failure = std::make_shared<std::optional<std::string>>();
  auto posted = post([self, record, failure, spec = std::move(spec)]() mutable {
    std::unique_lock<std::mutex> menu_lock(self->menu_mutex_);
    spec.menu = self->app_menu_ ? &*self->app_menu_ : nullptr;
    auto created = self->backend->create_window(spec);
    menu_lock.unlock();
    if (!created) {
      *failure = created.error();
      std::fprintf(stderr, "window `%s` could not be created: %s\n", spec.label.c_str(), created.error().c_str());
      std::lock_guard<std::mutex> lock(self->windows_mutex_);
      self->windows_.erase(spec.label);
      return;
    }
    record->native_created = true;
  });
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
  std::call_once(cleanup_once_, [this] {
    auto app = handle();
    for (auto& plugin : plugins) plugin->on_exit(app);
  });
}

int AppCore::run() {
  auto self = shared_from_this();
  backend->run([self] {
    if (!self->setup_step) return;
    auto result = self->setup_step(self->handle());
    if (!result) {
      die_with_diagnostic("failed to set up the application: " + result.error().message);
    }
  });
  loop_ended_.store(true);
  clean_up_before_exit();
  return exit_code_.load();
}

runtime::AsyncRuntime& AppCore::async_runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<runtime::AsyncRuntime>(4); });
  return *runtime_;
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
  auto record = find_record(label);
  IpcReply ipc_reply(shared_from_this(), [reply = std::move(reply)](kelo::Result<nlohmann::json, std::string> answer) {
    if (answer) {
      reply(answer.value().dump());
    } else {
      reply(unexpected(std::move(answer).error()));
    }
  });
  nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
  if (!record || parsed.is_discarded() || !parsed.is_object()) {
    ipc_reply.reject("invalid page call");
    return;
  }
  // Only the page API of a top-level document knows this run's key.
  auto key = parsed.find("key");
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
  request.app = weak_from_this();
  request.window_label = record->label;
  request.webview_label = record->webview_label;
  request.reply = ipc_reply;
  route_call(std::move(request), top_url);
}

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
  const auto dot = command.find('.');
  const std::string_view plugin_name = std::string_view(command).substr(0, dot);
  const std::string_view plugin_command = std::string_view(command).substr(dot + 1);
  for (auto& plugin : plugins) {
    if (plugin->name() == plugin_name && plugin->handle_command(app, plugin_command, request)) return;
  }
  reply.reject(no_such_command_error(command));
}

bool AppCore::navigation_requested(const std::string& label, std::string_view url) {
  auto record = find_record(label);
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
  auto handlers = record->navigation_completed;
  for (auto& handler : handlers) handler(args);
}

void AppCore::window_event(const std::string& label, WindowEventKind kind) {
  auto app = handle();
  for (auto& handler : window_handlers) handler(ShellWindow(app, label), kind);
  if (kind == WindowEventKind::destroyed) {
    std::lock_guard<std::mutex> lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) it->second->native_created = false;
  }
}

void AppCore::geometry_changed(const std::string& label, const WindowGeometry& geometry) {
  auto record = find_record(label);
  if (!record) return;
  std::lock_guard<std::mutex> lock(windows_mutex_);
  if (geometry.maximized && record->geometry) {
    // Keep the size and place the window returns to when unmaximized.
    record->geometry->maximized = true;
  } else {
    record->geometry = geometry;
  }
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
