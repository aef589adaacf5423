// The end-to-end harness with one build setting changed: its updater trusts
// the test key that CMake made with minisign when the build was configured,
// so the tests can publish packages that this build accepts. Everything else
// is the program as it ships, with the automation channel on standard input
// and output.
#include <string>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/gtk/gtk_backend.h"
#include "src/app/program.h"
#include "tests/e2e/automation.h"

int main() {
  kelo::app::ProgramHooks hooks;
  hooks.build_manifest = [] {
    kelo::shell::AppManifest manifest = kelo::manifest::build_app_manifest(kelo::manifest::connection_screen_bundle());
    manifest.configuration.plugins["updater"]["pubkey"] = std::string(KELO_HARNESS_UPDATER_PUBKEY);
    return manifest;
  };
  hooks.on_built = [](const kelo::shell::ShellHandle&) { kelo::e2e::start_automation(0, 1); };
  return kelo::app::run_program(&kelo::gtk::make_gtk_backend, hooks);
}
