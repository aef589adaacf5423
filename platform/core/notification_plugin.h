// Desktop notifications for pages: the "notification" plugin. Its page script
// gives the page a Notification interface backed by three commands:
//   is_permission_granted -> true
//   request_permission    -> "granted"
//   notify {title, body?} -> null once the desktop took it, else the error
// Any other command of the namespace is unknown to it, so the shell answers
// with its no-such-command error. Whether a page may call a command at all
// is the access check's decision, made before the plugin sees the call.
#pragma once

#include <memory>
#include <string_view>

#include "platform/core/shell.h"

namespace kelo::shell {

class NotificationPlugin final : public Plugin {
 public:
  NotificationPlugin();
  ~NotificationPlugin() override;

  std::string_view name() const override { return "notification"; }
  ShellResult<void> initialize(const ShellHandle& app) override;
  // Loop thread. `notify` answers later: the native call may block for
  // seconds, so notifications are shown one at a time, in the order the
  // pages asked for them, by a task of the async runtime.
  bool handle_command(const ShellHandle& app, std::string_view command, IpcRequest& request) override;

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace kelo::shell
