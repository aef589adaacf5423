// The shell's standard plugins. Each registers its service object in the
// state registry when the application is built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/core/native_backend.h"
#include "platform/core/plugin_host.h"
#include "platform/core/shell.h"

namespace kelo::shell {

// --- single-instance --------------------------------------------------------
class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }
  // A second process hands its start to the running one and ends here with 0.
  ShellResult<void> initialize(const ShellHandle& app) override;

 private:
  SecondInstanceCallback callback_;
};

// --- dialog -----------------------------------------------------------------
// Message boxes. Registered as state; any thread. A box shown while the
// application shuts down is answered as closed.
class DialogService {
 public:
  explicit DialogService(WeakShellHandle app) : app_(std::move(app)) {}
  // A box of the information kind with the default single OK button.
  [[nodiscard]] MessageBox new_message_box(std::string message) const;
  // Shows the box without blocking; `done` runs on a worker thread of its own
  // with the answer. False when the show could not be posted.
  bool show(MessageBox box, std::function<void(MessageAnswer)> done) const;
  // Shows the box and waits for the answer. Never on the loop thread.
  [[nodiscard]] MessageAnswer show_blocking(MessageBox box) const;

 private:
  WeakShellHandle app_;
};

// True when the answer confirms a box: its OK or Yes button, or a button with
// the box's OK label.
[[nodiscard]] bool answer_confirms(const MessageAnswer& answer, std::string_view ok_label);

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  ShellResult<void> initialize(const ShellHandle& app) override;
  bool handle_command(const ShellHandle& app, std::string_view command, IpcRequest& request) override;
};

// --- opener -----------------------------------------------------------------
class Opener {
 public:
  explicit Opener(WeakShellHandle app) : app_(std::move(app)) {}
  // Hands `uri` to the system's default handler. Any thread.
  kelo::Result<void, std::string> open_with_system(std::string_view uri) const;

 private:
  WeakShellHandle app_;
};

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  ShellResult<void> initialize(const ShellHandle& app) override;
};

// --- window-state -----------------------------------------------------------
enum class StateFlags : std::uint32_t {
  size = 1,
  position = 2,
  maximized = 4,
  visible = 8,
  decorations = 16,
  fullscreen = 32,
};

struct WindowStateOptions {
  std::set<std::string> denylist;
  std::uint32_t state_flags = 63;
  std::string filename = ".window-state.json";
  std::set<std::string> skip_initial_state;
};

class WindowStatePlugin final : public Plugin, public WindowStateDelegate {
 public:
  explicit WindowStatePlugin(WindowStateOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "window-state"; }
  ShellResult<void> initialize(const ShellHandle& app) override;
  void on_exit(const ShellHandle& app) override;

  // WindowStateDelegate
  bool remembers_window(const std::string& label) override;
  std::optional<WindowGeometry> restore_geometry(const std::string& label) override;

  // The per-user folder of the application: $XDG_CONFIG_HOME (or ~/.config) / identifier.
  static std::filesystem::path config_dir(std::string_view identifier);

 private:
  WindowStateOptions options_;
  std::filesystem::path file_;
  std::mutex mutex_;
  std::map<std::string, WindowGeometry> saved_;
};

}  // namespace kelo::shell
