// The end-to-end harness with one build setting changed: its updater trusts
// the test key that CMake made with minisign when the build was configured,
// so the tests can publish packages that this build accepts. Everything else
// is the program as it ships, with the automation channel on standard input
// and output. KELO_E2E_DOWNLOAD_STALL_MS, when set, shortens the stall window
// of the package download so a stalled server is given up on quickly.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/updater/download.h"
#include "src/app/program.h"
#include "tests/e2e/automation.h"

int main() {
  kelo::app::ProgramHooks hooks;
  hooks.build_manifest = [] {
    kelo::shell::AppManifest manifest = kelo::manifest::build_app_manifest(kelo::manifest::connection_screen_bundle());
    manifest.configuration.plugins["updater"]["pubkey"] = std::string(KELO_HARNESS_UPDATER_PUBKEY);
    return manifest;
  };
  hooks.on_built = [](const kelo::shell::ShellHandle& handle) {
    kelo::e2e::start_automation(0, 1);
    if (const char* stall = std::getenv("KELO_E2E_DOWNLOAD_STALL_MS"); stall && *stall) {
      auto limits = std::make_unique<kelo::updater::DownloadLimits>();
      limits->stall_window = std::chrono::milliseconds(std::strtol(stall, nullptr, 10));
      handle.state().register_state(std::move(limits));
    }
  };
  return kelo::app::run_program(&kelo::gtk::make_gtk_backend, hooks);
}
