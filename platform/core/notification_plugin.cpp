#include "platform/core/notification_plugin.h"

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platform/core/plugin_host.h"
#include "platform/runtime/async_runtime.h"

namespace kelo::shell {

struct NotificationPlugin::Queue {
  struct Job {
    std::string title;
    std::string body;
    IpcReply reply;
  };
  std::mutex mutex;
  std::deque<Job> waiting;
  bool draining = false;  // a task is showing the waiting jobs
};

namespace {

// Shows the waiting notifications one after the other until none is left.
void drain(const WeakShellHandle& weak, const std::shared_ptr<NotificationPlugin::Queue>& queue) {
  for (;;) {
    NotificationPlugin::Queue::Job job;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      if (queue->waiting.empty()) {
        queue->draining = false;
        return;
      }
      job = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
    ShellHandle app = weak.lock();
    if (!app) continue;  // the application is gone: nothing can be shown or answered
    auto shown = show_notification(app, job.title, job.body);
    app = {};
    if (shown) {
      job.reply.resolve(nullptr);
    } else {
      job.reply.reject("the notification could not be shown: " + shown.error());
    }
  }
}

// {title: string, body?: string}; anything else is the page's mistake. Long
// texts are cut to what a notification can show.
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
  return std::pair{truncate_utf8(*title, max_notification_title_bytes),
                   truncate_utf8(body, max_notification_body_bytes)};
}

}  // namespace

std::string truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  constexpr std::string_view ellipsis = "\u2026";
  if (max_bytes < ellipsis.size()) return {};
  std::size_t end = max_bytes - ellipsis.size();
  // Back up over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += ellipsis;
  return out;
}

NotificationPlugin::NotificationPlugin() : queue_(std::make_shared<Queue>()) {}

NotificationPlugin::~NotificationPlugin() = default;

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
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->waiting.push_back({std::move(title), std::move(body), request.reply});
    start = !std::exchange(queue_->draining, true);
  }
  // The desktop's notification service is called synchronously and may take
  // its whole time-out: never on the loop thread, and one task at a time so
  // a slow service holds one worker of the runtime, not all of them.
  if (start) {
    (void)spawn_task(app, [weak = app.weak(), queue = queue_] { drain(weak, queue); });
  }
  return true;
}

}  // namespace kelo::shell
