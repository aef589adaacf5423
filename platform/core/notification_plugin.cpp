#include "platform/core/notification_plugin.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/core/app_core.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::shell {

namespace {

// {title: string, body?: string}; anything else is the page's mistake.
kelo::Result<std::pair<std::string, std::string>, std::string> notify_args(const nlohmann::json& args) {
  if (!args.is_object()) return unexpected(std::string("invalid args for command notify: expected an object"));
  const std::string* title = nullptr;
  if (auto it = args.find("title"); it != args.end()) title = it->get_ptr<const std::string*>();
  if (!title) return unexpected(std::string("invalid args for command notify: `title` must be a string"));
  std::string body;
  if (auto it = args.find("body"); it != args.end() && !it->is_null()) {
    const std::string* text = it->get_ptr<const std::string*>();
    if (!text) return unexpected(std::string("invalid args for command notify: `body` must be a string"));
    body = *text;
  }
  return std::pair{*title, std::move(body)};
}

}  // namespace

ShellResult<void> NotificationPlugin::initialize(const ShellHandle& /*app*/) { return {}; }

bool NotificationPlugin::handle_command(const ShellHandle& app, std::string_view command, IpcRequest& request) {
  if (command == "is_permission_granted") {
    request.reply.resolve(true);
    return true;
  }
  if (command == "request_permission") {
    request.reply.resolve("granted");
    return true;
  }
  if (command != "notify") return false;

  auto parsed = notify_args(request.args);
  if (!parsed) {
    request.reply.reject(std::move(parsed).error());
    return true;
  }
  auto [title, body] = std::move(parsed).value();
  // The desktop's notification service is called synchronously and may take
  // its whole time-out: never on the loop thread.
  std::weak_ptr<detail::AppCore> weak = app.core_ptr();
  IpcReply reply = request.reply;
  (void)spawn_task(app, [weak, reply, title = std::move(title), body = std::move(body)] {
    auto core = weak.lock();
    if (!core) return;
    auto shown = core->backend->notify(title, body);
    core.reset();
    if (shown) {
      reply.resolve(nullptr);
    } else {
      reply.reject("the notification could not be shown: " + shown.error());
    }
  });
  return true;
}

}  // namespace kelo::shell
