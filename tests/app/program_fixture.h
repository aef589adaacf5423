// The program as start-up builds it (plugins, `DesktopState`, handlers,
// manifest), on the in-process test backend, with the setup step run but no
// event loop: the test thread is the loop thread and drains posted jobs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/core/shell.h"
#include "platform/testing/test_backend.h"
#include "src/app/desktop_state.h"
#include "src/app/program.h"

namespace kelo::app::test {

// A page call's answer: the JSON text of the value, or the error text.
using PageAnswer = kelo::Result<std::string, std::string>;

// The update feed of test programs: a loopback port nobody listens on.
inline constexpr const char* closed_feed_endpoint = "https://127.0.0.1:9/desktop/latest.json";

// The real manifest with the update feed at `closed_feed_endpoint`.
shell::AppManifest offline_manifest();

// Points the per-user configuration folder at a fresh temporary folder, once
// per process, so the window-state plugin never reads or writes a real one.
void use_private_config_folder();

// A backend factory that creates a TestBackend, lets `prepare` adjust it, and
// reports it through `created`.
BackendFactory test_backend_factory(testing::TestBackend** created,
                                    std::function<void(testing::TestBackend&)> prepare = {});

class TestProgram {
 public:
  struct Options {
    ProgramHooks hooks;
    bool run_setup = true;
    std::function<void(testing::TestBackend&)> prepare;
  };

  TestProgram() : TestProgram(Options{}) {}
  explicit TestProgram(Options options);
  // Shuts the program down in order; its sleeping watchdogs wake and end.
  ~TestProgram();
  TestProgram(const TestProgram&) = delete;
  TestProgram& operator=(const TestProgram&) = delete;

  [[nodiscard]] testing::TestBackend& backend() const { return *backend_; }
  [[nodiscard]] const shell::ShellHandle& handle() const { return handle_; }
  [[nodiscard]] DesktopState& state() const { return desktop_state(handle_); }
  [[nodiscard]] const testing::TestBackend::Window* window(const std::string& label) const {
    return backend_->window(label);
  }
  [[nodiscard]] std::string status() const { return std::string(*state().status.lock()); }

  // Makes a page call from the window as its page API would and drains the
  // loop until it is answered. An unanswered call fails the test.
  PageAnswer call(const std::string& label, const std::string& command, const std::string& args = "null");

  // `retry_connection` from the connection screen; null on success.
  PageAnswer retry() { return call("connection", "retry_connection"); }
  // A retry that must succeed and leave the workspace window open with its
  // observer attached; waits until its watchdog sleeps.
  void open_workspace();

  // Drains the loop until the running update check has ended, closing every
  // box it shows; false after `timeout`.
  bool finish_update_check(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

  // Drains the loop until `done` holds; false after `timeout`.
  bool drain_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Drains the loop for a short real time, for checks that something did not happen.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) const;

 private:
  testing::TestBackend* backend_ = nullptr;
  std::optional<shell::ShellApp> app_;
  shell::ShellHandle handle_;
};

// Holds every worker of the shell's async runtime until released, so that a
// task spawned meanwhile (an update check) waits in the queue and its flags
// can be read without racing it.
class RuntimeBlocker {
 public:
  explicit RuntimeBlocker(const shell::ShellHandle& handle);
  ~RuntimeBlocker();
  RuntimeBlocker(const RuntimeBlocker&) = delete;
  RuntimeBlocker& operator=(const RuntimeBlocker&) = delete;
  void release();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

// Returns once every task spawned on the runtime before the call has started
// and the workers have gone idle once.
void wait_for_runtime_idle(const shell::ShellHandle& handle);

}  // namespace kelo::app::test
