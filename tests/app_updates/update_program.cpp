/*
 * Builds the real program on the in-process test backend for update tests, and wraps the minisign
 * command-line tool to make key pairs and signatures in a temporary folder of its own.
 * UpdateProgram's constructor replaces or removes the manifest's "updater" plugin settings and
 * builds the program with a factory that keeps a raw pointer to the backend it creates. The other
 * UpdateProgram helpers drive that backend's loop from the test thread until a message box opens,
 * the update check stops or a time runs out. Before any program is built, a private config folder
 * is set once per process.
 */
#include "tests/app_updates/update_program.h"

#include <sodium.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <system_error>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "src/app/program.h"

namespace kelo::app::test {

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the trailing six X's in place with a unique suffix and creates the folder; on
// failure the empty path is returned, and callers treat it as "no folder".
fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Once per process, XDG_CONFIG_HOME is pointed at a fresh temporary folder, so config written
// under that convention stays out of the user's own folder; if the folder cannot be made, the
// environment is left as it was.
void use_private_config_folder() {
  static std::once_flag once;
  std::call_once(once, [] {
    const fs::path made = make_temp_dir("kelo-update-tests-config-");
    if (!made.empty()) ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
  });
}

}  // namespace

std::string read_text(const fs::path& path) {
  // Opening at the end (ate) lets tellg give the size directly; a file that cannot be opened reads
  // as the empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<std::size_t>(in.tellg());
  std::string bytes(size, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

std::string base64(const std::string& bytes) {
  // The encoded length includes the NUL: 3 input bytes give 4 characters plus 1, so the buffer is
  // 5 and is trimmed to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// available_ stays false when the folder could not be made or `command -v minisign` fails in the
// shell; -W generates the secret keys without a password, so no prompt blocks the run.
Minisign::Minisign() : dir_(make_temp_dir("kelo-update-tests-keys-")) {
  if (dir_.empty() || test_support::run_command({"sh", "-c", "command -v minisign >/dev/null"}) != 0) return;
  available_ = true;
  // Both key pairs are attempted even if the first fails; any failed generation leaves available_
  // false.
  for (const char* name : {"trusted", "other"}) {
    const auto base = dir_ / name;
    if (test_support::run_command(
            {"minisign", "-G", "-W", "-p", base.string() + ".pub", "-s", base.string() + ".key"}) != 0) {
      available_ = false;
    }
  }
}

Minisign::~Minisign() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// The key name picks the file base, so "other" reads other.pub; a missing file reads as empty and
// gives empty base64.
std::string Minisign::public_key(const std::string& key) const { return base64(read_text(dir_ / (key + ".pub"))); }

// Every call writes to the same out.minisig, which is removed first so each call starts without an
// earlier signature; a nonzero minisign exit gives an empty string.
std::string Minisign::sign(const fs::path& file, const std::string& key) const {
  const fs::path signature = dir_ / "out.minisig";
  std::error_code ec;
  fs::remove(signature, ec);
  if (test_support::run_command({"minisign", "-S", "-s", (dir_ / (key + ".key")).string(), "-m", file.string(), "-x",
                                 signature.string()}) != 0) {
    return {};
  }
  return base64(read_text(signature));
}

// Starts from the shipped manifest's updater settings, so every field other than endpoints and
// pubkey keeps its shipped value.
nlohmann::ordered_json updater_settings(std::vector<std::string> endpoints, std::string pubkey) {
  nlohmann::ordered_json settings = manifest::updater_plugin_settings();
  settings["endpoints"] = endpoints;
  settings["pubkey"] = std::move(pubkey);
  return settings;
}

UpdateProgram::UpdateProgram(nlohmann::ordered_json updater) {
  use_private_config_folder();
  ProgramHooks hooks;
  // The lambda owns the settings; null erases the "updater" entry, and any other value replaces
  // the whole entry.
  hooks.build_manifest = [updater = std::move(updater)] {
    shell::AppManifest manifest = manifest::build_app_manifest(manifest::connection_screen_bundle());
    if (updater.is_null()) {
      manifest.configuration.plugins.erase("updater");
    } else {
      manifest.configuration.plugins["updater"] = updater;
    }
    return manifest;
  };
  // Capturing this lets the factory record a raw pointer in backend_ while ownership moves into
  // the program, so backend_ is set only when the factory runs.
  auto factory = [this]() -> kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> {
    auto backend = std::make_unique<testing::TestBackend>();
    backend_ = backend.get();
    return std::unique_ptr<shell::NativeBackend>(std::move(backend));
  };
  app_.emplace(build_program(factory, hooks));
  handle_ = app_->handle();
}

// The handle is released before the program it was taken from is destroyed.
UpdateProgram::~UpdateProgram() {
  handle_ = {};
  app_.reset();
}

std::size_t UpdateProgram::open_boxes() const {
  std::size_t open = 0;
  for (const auto& box : backend_->boxes()) open += box.answered ? 0 : 1;
  return open;
}

// Returns the first unanswered box in the order the boxes were shown, or null when run_until times
// out.
const testing::TestBackend::Box* UpdateProgram::wait_box(std::chrono::milliseconds timeout) {
  if (!backend_->run_until([&] { return open_boxes() > 0; }, timeout)) return nullptr;
  for (const auto& box : backend_->boxes()) {
    if (!box.answered) return &box;
  }
  return nullptr;
}

// Only the first unanswered box is answered; with none open, nothing happens.
void UpdateProgram::answer(shell::MessageAnswer answer) {
  auto& boxes = backend_->boxes();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (!boxes[i].answered) {
      backend_->answer_box(i, std::move(answer));
      return;
    }
  }
}

bool UpdateProgram::wait_check_ended(std::chrono::milliseconds timeout) {
  // run_until returns false on timeout, so a check still running after `timeout` gives false.
  return backend_->run_until([&] { return !state().update_check_running.load(); }, timeout);
}

// Asks for exit with code 0 first, so the loop below ends on that request and returns its code.
int UpdateProgram::end_event_loop() {
  shell::exit_application(handle_, 0);
  return app_->run_event_loop();
}

// The predicate never becomes true, so the loop always runs for the whole `time`; the result is
// discarded because it is always the timeout.
void UpdateProgram::settle(std::chrono::milliseconds time) {
  (void)backend_->run_until([] { return false; }, time);
}

}  // namespace kelo::app::test
