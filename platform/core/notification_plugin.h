// Desktop notifications for pages: the "notification" plugin. Its page script
// gives the page a Notification interface backed by three commands:
//   is_permission_granted -> true
//   request_permission    -> "granted"
//   notify {title, body?} -> null once the desktop took it, else the error
// Any other command of the namespace is unknown to it, so the shell answers
// with its no-such-command error. Whether a page may call a command at all
// is the access check's decision, made before the plugin sees the call.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/shell.h"

namespace kelo::shell {

// A desktop notification shows a line of title and a few lines of body; the
// plugin sends no more than this many bytes of UTF-8 of each.
inline constexpr std::size_t max_notification_title_bytes = 256;
inline constexpr std::size_t max_notification_body_bytes = 4096;

// `text` (UTF-8) cut to at most `max_bytes` bytes on a character boundary,
// ending in "…" when anything was cut. Shorter text comes back unchanged.
[[nodiscard]] std::string truncate_utf8(std::string_view text, std::size_t max_bytes);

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
