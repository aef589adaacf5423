#include "platform/core/plugins.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/app_core.h"
#include "platform/core/fatal.h"

namespace kelo::shell {

// --- single-instance --------------------------------------------------------

ShellResult<void> SingleInstancePlugin::initialize(const ShellHandle& app) {
  auto& core = app.core();
  core.on_second_instance = callback_;
  auto claim = core.backend->claim_single_instance(core.manifest.configuration.identifier, core.start_arguments);
  if (!claim.primary) {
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
  auto& core = app_.core();
  auto posted = core.post([&core, box = std::move(box), done = std::move(done)]() mutable {
    core.backend->show_message_box(box, [done = std::move(done)](MessageAnswer answer) mutable {
      // The answer is handled off the loop thread, which never waits for it.
      std::thread([done = std::move(done), answer = std::move(answer)] { done(answer); }).detach();
    });
  });
  return posted.has_value();
}

MessageAnswer DialogService::show_blocking(MessageBox box) const {
  auto& core = app_.core();
  if (core.on_loop_thread()) fatal("a blocking message box cannot be shown on the event-loop thread");
  auto promise = std::make_shared<std::promise<MessageAnswer>>();
  auto future = promise->get_future();
  auto posted = core.post([&core, box = std::move(box), promise]() mutable {
    core.backend->show_message_box(box, [promise](MessageAnswer answer) { promise->set_value(answer); });
  });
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
  app.state().register_state(std::make_unique<DialogService>(app));
  // A page's alert() and confirm() wait in the engine for this box.
  auto& core = app.core();
  core.show_script_dialog = [&core](const std::string& title, ScriptDialogKind kind, std::string_view message,
                                    std::function<void(bool)> answer) {
    MessageBox box;
    box.title = title;
    box.message = std::string(message);
    if (kind == ScriptDialogKind::confirm) box.buttons = MessageButtons::ok_cancel();
    core.backend->show_message_box(
        box, [answer = std::move(answer)](MessageAnswer reply) { answer(answer_confirms(reply, {})); });
  };
  return {};
}

bool DialogPlugin::handle_command(const ShellHandle& app, std::string_view command, IpcRequest& request) {
  if (command != "message") return false;
  // A box asked for by a page: {message, title?, kind?, buttons: "ok" | "ok_cancel"}.
  const auto& args = request.args;
  if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
    request.reply.reject("invalid args for command message: `message` must be a string");
    return true;
  }
  auto& dialogs = app.require_state<DialogService>();
  MessageBox box = dialogs.new_message_box(args["message"].get<std::string>());
  if (auto title = args.find("title"); title != args.end() && title->is_string()) box.title = *title;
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
  return backend_.open_with_system(std::string(uri));
}

ShellResult<void> OpenerPlugin::initialize(const ShellHandle& app) {
  app.state().register_state(std::make_unique<Opener>(*app.core().backend));
  return {};
}

// --- window-state -----------------------------------------------------------

std::filesystem::path WindowStatePlugin::config_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / std::string(identifier);
}

std::map<std::string, WindowGeometry> read_window_state_file(const std::filesystem::path& file) {
  std::map<std::string, WindowGeometry> out;
  std::ifstream in(file);
  if (!in) return out;
  auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return out;
  for (const auto& [label, entry] : json.items()) {
    if (!entry.is_object()) continue;
    WindowGeometry g;
    auto number = [&](const char* key, int& field) {
      if (auto it = entry.find(key); it != entry.end() && it->is_number_integer()) {
        field = it->get<int>();
        return true;
      }
      return false;
    };
    bool ok = number("width", g.width) && number("height", g.height);
    number("x", g.x);
    number("y", g.y);
    if (auto it = entry.find("maximized"); it != entry.end() && it->is_boolean()) g.maximized = *it;
    if (ok && g.width > 0 && g.height > 0) out.emplace(label, g);
  }
  return out;
}

bool write_window_state_file(const std::filesystem::path& file, const std::map<std::string, WindowGeometry>& states) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [label, g] : states) {
    json[label] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Write beside the file and rename, so a crash never leaves half a file.
  auto temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << json.dump(2) << '\n';
    if (!out) return false;
  }
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

ShellResult<void> WindowStatePlugin::initialize(const ShellHandle& app) {
  auto& core = app.core();
  file_ = config_dir(core.manifest.configuration.identifier) / options_.filename;
  saved_ = read_window_state_file(file_);
  core.remembers_window = [this](const std::string& label) { return !options_.denylist.contains(label); };
  core.restore_geometry = [this](const std::string& label) -> std::optional<WindowGeometry> {
    if (options_.skip_initial_state.contains(label)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = saved_.find(label);
    if (it == saved_.end()) return std::nullopt;
    WindowGeometry g = it->second;
    const auto flags = options_.state_flags;
    if (!(flags & static_cast<std::uint32_t>(StateFlags::size))) g.width = g.height = 0;
    if (!(flags & static_cast<std::uint32_t>(StateFlags::position))) g.x = g.y = INT32_MIN;
    if (!(flags & static_cast<std::uint32_t>(StateFlags::maximized))) g.maximized = false;
    return g;
  };
  return {};
}

void WindowStatePlugin::on_exit(const ShellHandle& app) {
  auto current = app.core().remembered_geometries();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [label, g] : current) {
    if (!options_.denylist.contains(label)) saved_[label] = g;
  }
  for (const auto& label : options_.denylist) saved_.erase(label);
  (void)write_window_state_file(file_, saved_);
}

}  // namespace kelo::shell
