// The compiled-in configuration that the program hands to the shell when the
// application is built. The shell keeps it, unchanged, until the program ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/rgba_icon.h"
#include "platform/semver/semver.h"

namespace kelo::acl {
struct PermissionSet;
}
namespace kelo::assets {
struct AssetProvider;
}

namespace kelo::shell {

struct AppConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The app section.
  std::vector<nlohmann::json> windows;  // configured windows: none here
  std::string content_security_policy;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;  // grant references by identifier
  bool macos_private_api = false;
  bool with_global_page_api = false;
  bool enable_gtk_app_id = false;
  // The build and installer sections.
  std::string frontend_dist;
  std::vector<std::string> icons;
  // Plugin settings by plugin name, in key order.
  std::map<std::string, nlohmann::ordered_json> plugins;
};

struct PackageDetails {
  std::string name;
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

using RgbaIcon = image::RgbaIcon;

struct AppManifest {
  AppConfiguration configuration;
  PackageDetails package;
  std::optional<std::vector<std::uint8_t>> extra;  // unused by this program
  std::optional<RgbaIcon> default_window_icon;
  std::shared_ptr<const acl::PermissionSet> permissions;
  std::shared_ptr<const assets::AssetProvider> assets;
  // The page API scripts: the shell's core API object first, then the
  // scripts of the dialog, notification, opener, updater and window-state plugins.
  std::vector<std::string> page_api_scripts;
};

// The shell's and its plugins' page scripts, in the order the manifest
// carries them. The core script holds a placeholder for the per-run key.
std::vector<std::string> standard_page_api_scripts();

}  // namespace kelo::shell
