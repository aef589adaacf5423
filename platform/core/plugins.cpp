/*
 * Implements the standard plugins' setup and the services they register. The single-instance
 * plugin claims the identifier and ends any second process at once. The dialog plugin registers a
 * DialogService, answers a page's alert() and confirm() with a message box, and serves the
 * `message` command. The window-state plugin reads the saved geometry file at initialize, serves
 * it as the window-state delegate, and writes merged geometry back in `on_exit`. Each service
 * keeps a weak handle and locks it on every call, so a call made once shutdown has begun reports
 * failure.
 */
#include "platform/core/plugins.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/fatal.h"
#include "platform/core/window_state.h"

namespace kelo::shell {

// --- single-instance --------------------------------------------------------

ShellResult<void> SingleInstancePlugin::initialize(const ShellHandle& app) {
  auto claim = claim_single_instance(app, callback_);
  if (!claim.primary) {
    // `_Exit` skips `atexit` handlers and stream flushing, so every C stream is flushed first;
    // otherwise this process's buffered output would be lost.
    std::fflush(nullptr);
    std::_Exit(claim.exit_code);
  }
  return {};
}

// --- dialog -----------------------------------------------------------------

MessageBox DialogService::new_message_box(std::string message) const {
  MessageBox box;
  box.message = std::move(message);
  return box;
}

bool DialogService::show(MessageBox box, std::function<void(MessageAnswer)> done) const {
  const ShellHandle app = app_.lock();
  if (!app) return false;
  // `show_message_box` runs its callback on the loop thread, so the answer is handed to a detached
  // thread there; a slow or blocking `done` then never holds up the loop.
  auto posted = show_message_box(app, std::move(box), [done = std::move(done)](MessageAnswer answer) mutable {
    // The answer is handled off the loop thread, which never waits for it.
    std::thread([done = std::move(done), answer = std::move(answer)] { done(answer); }).detach();
  });
  return posted.has_value();
}

MessageAnswer DialogService::show_blocking(MessageBox box) const {
  const ShellHandle app = app_.lock();
  if (!app) return MessageAnswer{MessageAnswer::Kind::closed, {}};
  // Here the answer would be delivered on the very thread that waits for it, so it could never
  // arrive; the program stops with a diagnostic instead of hanging.
  if (app.on_loop_thread()) fatal("a blocking message box cannot be shown on the event-loop thread");
  // The promise is behind a `shared_ptr` because `std::function` needs a copyable callable, and a
  // `std::promise` can only be moved.
  auto promise = std::make_shared<std::promise<MessageAnswer>>();
  auto future = promise->get_future();
  auto posted = show_message_box(app, std::move(box), [promise](MessageAnswer answer) { promise->set_value(answer); });
  if (!posted) fatal("the answer of a message box can never arrive: the event loop is not running");
  return future.get();
}

bool answer_confirms(const MessageAnswer& answer, std::string_view ok_label) {
  switch (answer.kind) {
    case MessageAnswer::Kind::ok:
    case MessageAnswer::Kind::yes:
      return true;
    case MessageAnswer::Kind::custom:
      return answer.label == ok_label;
    default:
      return false;
  }
}

ShellResult<void> DialogPlugin::initialize(const ShellHandle& app) {
  app.state().register_state(std::make_unique<DialogService>(app.weak()));
  // A page's alert() and confirm() wait in the engine for this box.
  set_script_dialog_handler(app, [weak = app.weak()](const std::string& title, ScriptDialogKind kind,
                                                     std::string_view message, std::function<void(bool)> answer) {
    MessageBox box;
    box.title = title;
    box.message = std::string(message);
    if (kind == ScriptDialogKind::confirm) box.buttons = MessageButtons::ok_cancel();
    auto live = weak.lock();
    // When the application is gone or shutting down, the page's waiting call is released at once
    // with false rather than being left waiting.
    if (!live) return answer(false);
    auto shown =
        show_message_box(live, std::move(box), [answer](MessageAnswer reply) { answer(answer_confirms(reply, {})); });
    if (!shown) answer(false);
  });
  return {};
}

bool DialogPlugin::handle_command(const ShellHandle& app, std::string_view command, IpcRequest& request) {
  if (command != "message") return false;
  // A box asked for by a page: {message, title?, kind?, buttons: "ok" | "ok_cancel"}.
  const auto& args = request.args;
  // The command is recognised, so a bad `message` argument still returns true: the caller gets a
  // rejection instead of a "not found" error.
  if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
    request.reply.reject("invalid args for command message: `message` must be a string");
    return true;
  }
  auto& dialogs = app.require_state<DialogService>();
  MessageBox box = dialogs.new_message_box(args["message"].get<std::string>());
  if (auto title = args.find("title"); title != args.end() && title->is_string()) box.title = *title;
  // A `buttons` value other than the string "ok_cancel", including a non-string, keeps the single
  // OK button; a non-string `title` is ignored.
  if (auto buttons = args.find("buttons"); buttons != args.end() && *buttons == "ok_cancel") {
    box.buttons = MessageButtons::ok_cancel();
  }
  IpcReply reply = request.reply;
  if (!dialogs.show(std::move(box), [reply](MessageAnswer answer) { reply.resolve(answer_confirms(answer, {})); })) {
    reply.reject("the dialog could not be shown");
  }
  return true;
}

// --- opener -----------------------------------------------------------------

kelo::Result<void, std::string> Opener::open_with_system(std::string_view uri) const {
  const ShellHandle app = app_.lock();
  if (!app) return unexpected(std::string("the application is not available"));
  return open_with_default_handler(app, uri);
}

ShellResult<void> OpenerPlugin::initialize(const ShellHandle& app) {
  app.state().register_state(std::make_unique<Opener>(app.weak()));
  return {};
}

// --- window-state -----------------------------------------------------------

std::filesystem::path WindowStatePlugin::config_dir(std::string_view identifier) {
  std::filesystem::path base;
  // `XDG_CONFIG_HOME` counts only when it is an absolute path. A relative or empty value falls
  // back to `HOME`/.config, and with no usable `HOME` to the temporary folder. For example, with
  // `XDG_CONFIG_HOME` unset, `HOME`=/home/u and identifier "app", the result is
  // /home/u/.config/app.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / std::string(identifier);
}

ShellResult<void> WindowStatePlugin::initialize(const ShellHandle& app) {
  file_ = config_dir(app.manifest().configuration.identifier) / options_.filename;
  saved_ = read_window_state_file(file_);
  set_window_state_delegate(app, *this);
  return {};
}

bool WindowStatePlugin::remembers_window(const std::string& label) { return !options_.denylist.contains(label); }

std::optional<WindowGeometry> WindowStatePlugin::restore_geometry(const std::string& label) {
  // Such a window starts without saved geometry, but it still remembers its state, so `on_exit`
  // keeps saving it.
  if (options_.skip_initial_state.contains(label)) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = saved_.find(label);
  if (it == saved_.end()) return std::nullopt;
  WindowGeometry g = it->second;
  const auto flags = options_.state_flags;
  // Each part whose bit is missing from `state_flags` is dropped. The default of 63 sets all six
  // bits and keeps everything; with 5 (size | maximized), only the position is cleared. The
  // visible, decorations and fullscreen bits are not read here.
  if (!(flags & static_cast<std::uint32_t>(StateFlags::size))) g.size.reset();
  if (!(flags & static_cast<std::uint32_t>(StateFlags::position))) g.position.reset();
  if (!(flags & static_cast<std::uint32_t>(StateFlags::maximized))) g.maximized = false;
  return g;
}

void WindowStatePlugin::on_exit(const ShellHandle& app) {
  // The current geometry is fetched before the mutex is taken. Windows open now overwrite their
  // saved entry, others keep theirs, and denylisted labels are erased even when they came from the
  // file.
  auto current = remembered_geometries(app);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [label, g] : current) {
    if (!options_.denylist.contains(label)) saved_[label] = g;
  }
  for (const auto& label : options_.denylist) saved_.erase(label);
  (void)write_window_state_file(file_, saved_);
}

}  // namespace kelo::shell
