/*
 * Assembles the application manifest the shell runs with, entirely from compile-time constants.
 * build_app_manifest is the entry point: it fills the configuration (identity, page security
 * policy, one capability, updater plugin settings), wraps the embedded file bundle in an asset
 * provider, adds a decoded window icon when decoding succeeds, then package details, the
 * permission set and the standard page API scripts. A package version that does not parse, or a
 * permission set that fails to build, stops the program through shell::fatal instead of returning
 * an error.
 */
#include "manifest/config/app_manifest_builder.h"

#include "kelo/build_config.h"
#include "manifest/config/default_window_icon.h"
#include "manifest/config/embedded_icon.h"
#include "manifest/permissions/workspace_notifications_grant.h"
#include "platform/acl/command_permit.h"
#include "platform/assets/brotli_asset_provider.h"
#include "platform/core/fatal.h"
#include "platform/core/shell.h"

namespace kelo::manifest {

std::string content_security_policy() {
  // Each pair is one directive name and its source list, kept in this order in the output.
  // connect-src allows the ipc: scheme plus plain http to shell::ipc_host, the channel pages use
  // to reach the shell.
  const std::pair<std::string_view, std::string> directives[] = {
      {"default-src", "'self'"}, {"script-src", "'self'"},
      {"style-src", "'self'"},   {"img-src", "'self' asset:"},
      {"font-src", "'self'"},    {"connect-src", "ipc: http://" + std::string(shell::ipc_host)},
      {"object-src", "'none'"},  {"base-uri", "'none'"},
      {"frame-src", "'none'"},
  };
  std::string policy;
  for (const auto& [name, sources] : directives) {
    // The separator goes only between directives, so the result reads "default-src 'self';
    // script-src 'self'; …; frame-src 'none'" with no trailing "; ".
    if (!policy.empty()) policy += "; ";
    policy += name;
    policy += ' ';
    policy += sources;
  }
  return policy;
}

nlohmann::ordered_json updater_plugin_settings() {
  // ordered_json keeps insertion order, which is how the endpoints, pubkey, windows order promised
  // in the header is kept.
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] =
      nlohmann::ordered_json::array({"https://" + std::string(build_config::service_host) + "/desktop/latest.json"});
  updater["pubkey"] = std::string(build_config::updater_pubkey);
  nlohmann::ordered_json windows = nlohmann::ordered_json::object();
  windows["installMode"] = "passive";
  updater["windows"] = std::move(windows);
  return updater;
}

shell::AppConfiguration app_configuration() {
  shell::AppConfiguration config;
  config.product_name = std::string(product_name);
  config.version = std::string(product_version);
  config.identifier = std::string(build_config::app_identifier);
  config.content_security_policy = content_security_policy();
  config.capabilities = {std::string(workspace_notifications_grant)};
  config.freeze_prototype = false;
  config.macos_private_api = false;
  config.with_global_page_api = true;
  config.enable_gtk_app_id = false;
  config.frontend_dist = "../shell";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  // The updater settings are stored under the "updater" key of the plugin map.
  config.plugins.emplace("updater", updater_plugin_settings());
  return config;
}

// The PackageDetails fields are positional: name, parsed version, an empty string, the description
// line and "kelo-desktop".
shell::PackageDetails package_details(std::string_view version) {
  auto parsed = semver::parse(version);
  if (!parsed) shell::fatal("the package version is not a semantic version: " + std::string(version));
  return shell::PackageDetails{std::string(product_name), std::move(parsed).value(), "",
                               "Kelo, your little keeper of everything", "kelo-desktop"};
}

shell::AppManifest build_app_manifest(assets::AssetBundle bundle) {
  // Uses the compiled-in icon; the overload below does the real work.
  return build_app_manifest(std::move(bundle), embedded_application_icon());
}

shell::AppManifest build_app_manifest(assets::AssetBundle bundle, std::span<const std::uint8_t> icon_png) {
  shell::AppManifest manifest;
  manifest.configuration = app_configuration();
  manifest.assets = assets::make_asset_provider(bundle);
  // A decoding error is dropped and the manifest simply has no default window icon; it is not
  // fatal.
  if (auto icon = load_default_window_icon(icon_png)) manifest.default_window_icon = std::move(icon).value();
  // Uses the default argument, so the version is product_version.
  manifest.package = package_details();
  auto permissions = build_permission_set();
  if (!permissions) {
    // The message names the command key whose pattern failed and the compiler's description, in
    // the wording of a Rust unwrap panic.
    shell::fatal("called `Result::unwrap()` on an `Err` value: the pattern of " + permissions.error().command_key +
                 " does not compile: " + permissions.error().description);
  }
  // Stored as a shared pointer to const, so copies of the manifest share one permission set that
  // none of them can change.
  manifest.permissions = std::make_shared<const acl::PermissionSet>(std::move(permissions).value());
  manifest.page_api_scripts = shell::standard_page_api_scripts();
  return manifest;
}

}  // namespace kelo::manifest
