// What plugins reach of the shell beyond ShellHandle: the native services
// (message boxes, the system opener, notifications, single instance) and the
// window-state delegate. The shell does the bookkeeping (posting to the loop,
// answering boxes left open at shutdown); plugins never see the backend.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/core/dialogs.h"
#include "platform/core/native_backend.h"
#include "platform/core/shell.h"

namespace kelo::shell {

// --- Message boxes ----------------------------------------------------------
// Shows `box` without blocking; `done` runs once on the loop thread with the
// answer, or with `closed` when the application shuts down first. An error
// when the loop is not running. Any thread.
ShellResult<void> show_message_box(const ShellHandle& app, MessageBox box, std::function<void(MessageAnswer)> done);

// --- System services (any thread) -------------------------------------------
[[nodiscard]] kelo::Result<void, std::string> open_with_default_handler(const ShellHandle& app, std::string_view uri);
[[nodiscard]] kelo::Result<void, std::string> show_notification(const ShellHandle& app, const std::string& title,
                                                                const std::string& body);

// --- Single instance --------------------------------------------------------
using SecondInstanceCallback = std::function<void(ShellHandle, std::vector<std::string>, std::string)>;
// Claims the application's identifier for this process with its start
// arguments. In the primary process `on_second` then runs on the loop thread
// for every later start; a second process gets the primary's exit code.
[[nodiscard]] NativeBackend::InstanceClaim claim_single_instance(const ShellHandle& app,
                                                                 SecondInstanceCallback on_second);

// --- Page dialogs -----------------------------------------------------------
// Answers a page's alert() and confirm(): `title` is the window's title and
// `answer` takes the user's choice (false for Cancel or a closed box). Runs on
// the loop thread; the page waits until `answer` is called.
using ScriptDialogHandler = std::function<void(const std::string& title, ScriptDialogKind kind,
                                               std::string_view message, std::function<void(bool)> answer)>;
void set_script_dialog_handler(const ShellHandle& app, ScriptDialogHandler handler);

// --- Window state -----------------------------------------------------------
// Decides which windows remember their geometry and what they start with.
// Called on the loop thread while a window is built.
class WindowStateDelegate {
 public:
  virtual ~WindowStateDelegate() = default;
  [[nodiscard]] virtual bool remembers_window(const std::string& label) = 0;
  // The geometry a remembering window starts with, if any.
  [[nodiscard]] virtual std::optional<WindowGeometry> restore_geometry(const std::string& label) = 0;
};
// Installs the application's delegate; it must outlive the application's
// windows (a plugin does: plugins go after them).
void set_window_state_delegate(const ShellHandle& app, WindowStateDelegate& delegate);
// The last known geometry of every window that remembers its state. Any thread.
[[nodiscard]] std::map<std::string, WindowGeometry> remembered_geometries(const ShellHandle& app);

}  // namespace kelo::shell
