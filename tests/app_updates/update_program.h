// The program as start-up builds it, on the in-process test backend, with an
// updater whose feed is a local HTTP test server and whose public key is a
// test key made by the real minisign tool.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app_manifest.h"
#include "platform/core/shell.h"
#include "platform/testing/test_backend.h"
#include "src/app/desktop_state.h"
#include "tests/support/run_command.h"
#include "tests/support/test_server.h"

namespace kelo::app::test {

// Keys and signatures made with minisign in a folder of their own.
class Minisign {
 public:
  // Makes the key pairs "trusted" and "other"; `available()` is false when
  // minisign is not installed.
  Minisign();
  ~Minisign();
  [[nodiscard]] bool available() const { return available_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  // Base64 of the whole public-key file, as the manifest carries it.
  [[nodiscard]] std::string public_key(const std::string& key = "trusted") const;
  // Base64 of the whole signature file of `file`.
  [[nodiscard]] std::string sign(const std::filesystem::path& file, const std::string& key = "trusted") const;

 private:
  std::filesystem::path dir_;
  bool available_ = false;
};

std::string base64(const std::string& bytes);
std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The built program; the test thread is its loop thread and drains posted jobs.
class UpdateProgram {
 public:
  // `updater` replaces the manifest's "updater" plugin settings; null removes them.
  explicit UpdateProgram(nlohmann::ordered_json updater);
  ~UpdateProgram();
  UpdateProgram(const UpdateProgram&) = delete;
  UpdateProgram& operator=(const UpdateProgram&) = delete;

  [[nodiscard]] testing::TestBackend& backend() const { return *backend_; }
  [[nodiscard]] const shell::ShellHandle& handle() const { return handle_; }
  [[nodiscard]] DesktopState& state() const { return desktop_state(handle_); }

  // Boxes shown so far and those still open.
  [[nodiscard]] std::size_t boxes() const { return backend_->boxes().size(); }
  [[nodiscard]] std::size_t open_boxes() const;
  // Drains the loop until a box is open; the open box, or null after `timeout`.
  const testing::TestBackend::Box* wait_box(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Answers the open box.
  void answer(shell::MessageAnswer answer);
  // Drains the loop until `update_check_running` is false.
  bool wait_check_ended(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Drains the loop for a short real time, for checks that something did not happen.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300));
  // Ends the program as Exit does: runs its event loop until the exit it asks
  // for; returns the exit code. The program is not destroyed.
  int end_event_loop();

 private:
  testing::TestBackend* backend_ = nullptr;
  std::optional<shell::ShellApp> app_;
  shell::ShellHandle handle_;
};

// The "updater" settings of the shipped manifest with these endpoints and key.
nlohmann::ordered_json updater_settings(std::vector<std::string> endpoints, std::string pubkey);

}  // namespace kelo::app::test
