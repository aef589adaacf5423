// The compiled-in application manifest: identity, version, the page security
// policy, updater settings, package details, default window icon, embedded
// files and the permission set.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/assets/asset_bundle.h"
#include "platform/core/app_manifest.h"

namespace kelo::manifest {

inline constexpr std::string_view product_name = "Kelo";
inline constexpr std::string_view product_version = "0.1.1";

// The policy of the pages the shell serves from the embedded files.
[[nodiscard]] std::string content_security_policy();
// The "updater" plugin settings: endpoints, pubkey, windows, in this order.
[[nodiscard]] nlohmann::ordered_json updater_plugin_settings();
[[nodiscard]] shell::AppConfiguration app_configuration();
// Stops with a programming error when `version` is not a semantic version.
[[nodiscard]] shell::PackageDetails package_details(std::string_view version = product_version);

// Builds the whole manifest. A constant that does not parse or compile is a
// programming error (ProgrammingError is thrown).
[[nodiscard]] shell::AppManifest build_app_manifest(assets::AssetBundle bundle);
// The same with the window icon decoded from `icon_png` instead of the
// compiled-in application icon; an icon that does not decode is left out.
[[nodiscard]] shell::AppManifest build_app_manifest(assets::AssetBundle bundle, std::span<const std::uint8_t> icon_png);

}  // namespace kelo::manifest
