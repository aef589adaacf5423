/*
 * Reads the manifest's entry for this plugin, parses it as updater settings, checks that its
 * public key parses, and registers an UpdateClientState holding those settings; any failure
 * returns a ShellError and registers nothing.
 */
#include "platform/core/updater_plugin.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/app_manifest.h"
#include "platform/updater/settings.h"
#include "platform/updater/verify.h"

namespace kelo::shell {

ShellResult<void> UpdaterPlugin::initialize(const ShellHandle& app) {
  const auto& plugins = app.manifest().configuration.plugins;
  // The entry is looked up under name(), that is "updater".
  const auto entry = plugins.find(std::string(name()));
  if (entry == plugins.end()) return unexpected(ShellError{"the manifest has no \"updater\" plugin settings"});
  auto settings = updater::parse_updater_settings(nlohmann::json(entry->second));
  if (!settings) return unexpected(ShellError{"invalid \"updater\" plugin settings: " + settings.error().message});
  // A key that cannot verify anything would only fail every accepted update later.
  if (auto key = updater::parse_public_key(settings->pubkey); !key) {
    return unexpected(ShellError{"invalid updater public key: " + key.error().message});
  }
  auto state = std::make_unique<updater::UpdateClientState>();
  state->updater_settings = std::move(settings).value();
  // register_state ends the program on a second UpdateClientState, so this relies on initialize
  // running once per build.
  app.state().register_state(std::move(state));
  return {};
}

}  // namespace kelo::shell
