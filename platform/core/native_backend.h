// What a native backend does for the shell. The shell core does the shared
// bookkeeping (windows by label, page calls and their check, the local
// origin, menus, window state) once; a backend fills in the native parts.
// Every method runs on the event-loop thread unless it says otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/core/app_manifest.h"
#include "platform/core/dialogs.h"
#include "platform/core/shell.h"
#include "platform/core/website_data.h"

namespace kelo::shell {

// Places and sizes in logical pixels of the screen.
struct WindowPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowGeometry {
  std::optional<WindowPosition> position;  // of the frame; none: where the window would open anyway
  std::optional<WindowSize> size;          // inner size; none: the window's own
  bool maximized = false;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The part of a screen that windows may use (without panels and docks).
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

struct NativeWindowSpec {
  std::string label;
  std::string title;
  std::string start_url;  // absolute
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool centered = false;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool drag_drop_handler = true;
  std::vector<std::string> main_frame_scripts;  // the window's own, main frame only
  std::string page_api_script;                  // the shell's, top frame only
  std::optional<WindowGeometry> restore;        // remembered geometry
  const MenuSpec* menu = nullptr;               // the application-wide menu
  const RgbaIcon* icon = nullptr;
};

struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the backend takes from the application before its first window.
struct ApplicationProfile {
  std::string identifier;  // names the windows' class for the desktop
  // Where website data and the HTTP cache last; none: for the run only.
  std::optional<WebsiteDataFolders> website_data;
  // The host whose https pages main frames may load (see
  // ShellBuilder::service_host); empty: main frames are not kept anywhere.
  std::string service_host;
};

// A page's own blocking dialogs that the shell answers with a native box.
enum class ScriptDialogKind { alert, confirm };

using PageReplySink = std::function<void(kelo::Result<std::string, std::string>)>;  // JSON text or error

// Page calls carry a command and a few small values; a longer message is
// refused unread, with this text.
inline constexpr std::size_t max_page_message_bytes = std::size_t{1} << 20;
inline constexpr std::string_view page_message_too_large = "page call refused: the message is too large";

// Calls from the backend into the shell core, on the loop thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // A message posted by a page of the window: the JSON text the page API sent
  // and the URL of the window's top-level page.
  virtual void page_message(const std::string& label, std::string_view top_url, std::string_view message,
                            PageReplySink reply) = 0;
  // A main-frame navigation is about to happen, or was stopped before it was
  // sent (then the answer changes nothing); false cancels it.
  virtual bool navigation_requested(const std::string& label, std::string_view url) = 0;
  virtual void new_window_requested(const std::string& label, std::string_view url) = 0;
  virtual void page_load(const std::string& label, std::string_view url, PageLoadPhase phase) = 0;
  virtual void navigation_completed(const std::string& label, const NavigationOutcome& outcome) = 0;
  virtual void window_event(const std::string& label, WindowEventKind kind) = 0;
  // The window's normal (unmaximized) place and size as last seen, and
  // whether it is maximized now.
  virtual void geometry_changed(const std::string& label, const WindowGeometry& geometry) = 0;
  virtual void menu_activated(const std::string& id) = 0;
  virtual LocalResponse serve_local(std::string_view url) = 0;
  virtual void second_instance(std::vector<std::string> args, std::string cwd) = 0;
  // A page of the window called alert() or confirm() and waits. `answer`
  // runs exactly once, on the loop thread: true for OK, false for Cancel or
  // a box closed without a button (an alert's answer means only "dismissed").
  virtual void script_dialog(const std::string& label, ScriptDialogKind kind, std::string_view message,
                             std::function<void(bool)> answer) = 0;
  // Drains jobs posted from other threads.
  virtual void run_posted_jobs() = 0;
};

class NativeBackend {
 public:
  virtual ~NativeBackend() = default;
  // Any thread.
  virtual void attach(BackendEvents* events) = 0;
  // Once, before the event loop runs and before any window.
  virtual void use_profile(const ApplicationProfile& profile) = 0;
  // Ask the loop thread to call BackendEvents::run_posted_jobs soon. Any thread.
  virtual void wake() = 0;
  // Any thread.
  [[nodiscard]] virtual bool on_loop_thread() const = 0;

  // Single instance: true when this process is the primary one. A second
  // process hands over `args` and `cwd` and gets the primary's exit code.
  struct InstanceClaim {
    bool primary = true;
    int exit_code = 0;
  };
  virtual InstanceClaim claim_single_instance(std::string_view app_id, const std::vector<std::string>& args) = 0;

  // Runs until quit(); then returns.
  virtual void run(std::function<void()> on_started) = 0;
  virtual void quit() = 0;

  virtual kelo::Result<void, std::string> create_window(const NativeWindowSpec& spec) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void show_window(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void unminimize_window(const std::string& label) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  virtual void reload(const std::string& label) = 0;
  virtual std::optional<std::string> current_url(const std::string& label) = 0;
  virtual void set_menu(const MenuSpec& menu) = 0;  // on every open window
  // The work areas of the screens, the primary one first; empty when unknown.
  virtual std::vector<WorkArea> work_areas() = 0;
  // The program can place its windows and read back where they are (X11);
  // false where the display server places them itself and tells no one
  // (Wayland): no position is applied or remembered there.
  virtual bool places_windows() = 0;

  // Shows `box` without blocking; `done` runs on the loop thread with the answer.
  virtual void show_message_box(const MessageBox& box, std::function<void(MessageAnswer)> done) = 0;
  // Hands `uri` to the system's default handler. Any thread.
  virtual kelo::Result<void, std::string> open_with_system(const std::string& uri) = 0;
  // Sleeps the calling thread until `duration` passed or `stop` is requested;
  // test backends run it on their own clock. Any thread.
  virtual void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
  // Shows a desktop notification. Any thread.
  virtual kelo::Result<void, std::string> notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace kelo::shell
