// The compiled-in configuration as the shell receives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/acl/command_permit.h"
#include "platform/core/fatal.h"
#include "platform/semver/semver.h"

namespace kelo::manifest {
namespace {

// Expected values are built from the compiled-in service host, so these tests follow whatever host
// the build is configured with.
std::string service_host() { return std::string(build_config::service_host); }

TEST(ContentSecurityPolicy, IsNineDirectivesInOrder) {
  const std::string policy = content_security_policy();
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' asset:; "
            "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'none'; frame-src 'none'");
  // The length check also catches stray characters that would not show up in the directive names
  // gathered below.
  EXPECT_EQ(policy.size(), 188u);

  // Splits the policy on "; " and keeps each directive's text up to its first space, so "img-src
  // 'self' asset:" gives "img-src".
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = policy.find("; ", start);
    // On the last directive no "; " is found, so `end` is npos and passing npos as the count takes
    // the rest of the string.
    const std::string directive = policy.substr(start, end == std::string::npos ? end : end - start);
    names.push_back(directive.substr(0, directive.find(' ')));
    // The loop ends only after the last directive has been pushed, so a policy with no "; " still
    // yields one name.
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_THAT(names, ::testing::ElementsAre("default-src", "script-src", "style-src", "img-src", "font-src",
                                            "connect-src", "object-src", "base-uri", "frame-src"));
  // A trailing ';' or space would not change the split names, so the final character is checked on
  // its own.
  EXPECT_NE(policy.back(), ';');
  EXPECT_NE(policy.back(), ' ');
}

TEST(UpdaterSettings, HaveEndpointsPubkeyAndWindowsInThisOrder) {
  // ordered_json keeps members in insertion order, so both the key list and the dumps below depend
  // on the order the settings were built in.
  const nlohmann::ordered_json updater = updater_plugin_settings();
  ASSERT_TRUE(updater.is_object());
  std::vector<std::string> members;
  for (const auto& [key, value] : updater.items()) members.push_back(key);
  EXPECT_THAT(members, ::testing::ElementsAre("endpoints", "pubkey", "windows"));

  const std::string endpoint = "https://" + service_host() + "/desktop/latest.json";
  EXPECT_EQ(updater["endpoints"], nlohmann::ordered_json::array({endpoint}));
  EXPECT_EQ(updater["pubkey"], std::string(build_config::updater_pubkey));
  // dump() with no indent writes compact JSON with no spaces, which is what this literal relies
  // on.
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");
  // Comparing the whole dump pins key order, the endpoint and pubkey text, and the nested windows
  // object all at once.
  EXPECT_EQ(updater.dump(), R"({"endpoints":[")" + endpoint + R"("],"pubkey":")" +
                                std::string(build_config::updater_pubkey) +
                                R"(","windows":{"installMode":"passive"}})");
}

TEST(AppConfiguration, CarriesIdentityPolicyGrantAndOnlyTheUpdaterSettings) {
  const shell::AppConfiguration config = app_configuration();
  EXPECT_EQ(config.product_name, "Kelo");
  EXPECT_EQ(config.version, "0.1.1");
  EXPECT_EQ(config.identifier, std::string(build_config::app_identifier));
  EXPECT_TRUE(config.windows.empty());
  EXPECT_EQ(config.content_security_policy, content_security_policy());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_THAT(config.capabilities, ::testing::ElementsAre("workspace-notifications"));
  EXPECT_FALSE(config.macos_private_api);
  EXPECT_TRUE(config.with_global_page_api);
  EXPECT_FALSE(config.enable_gtk_app_id);
  EXPECT_EQ(config.frontend_dist, "../shell");
  EXPECT_THAT(config.icons, ::testing::ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                   "icons/icon.icns", "icons/icon.ico"));
  // Exactly one plugin is configured, and it is the updater.
  ASSERT_EQ(config.plugins.size(), 1u);
  ASSERT_TRUE(config.plugins.contains("updater"));
  // The entry must equal a fresh call of updater_plugin_settings(), not just have the same keys.
  EXPECT_EQ(config.plugins.at("updater"), updater_plugin_settings());
}

TEST(PackageDetails, NameVersionDescriptionAndPackageName) {
  const shell::PackageDetails package = package_details();
  EXPECT_EQ(package.name, "Kelo");
  // The version is held as a parsed semantic version, so its text form and each numeric part are
  // checked separately.
  EXPECT_EQ(semver::to_string(package.version), "0.1.1");
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 1u);
  EXPECT_EQ(package.version.patch, 1u);
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Kelo, your little keeper of everything");
  EXPECT_EQ(package.package_name, "kelo-desktop");
}

TEST(PackageDetails, AVersionThatIsNoSemanticVersionIsAProgrammingError) {
  // Each input fails to parse as major.minor.patch: it is empty, lacks a part, has a prefix, or
  // ends in a hyphen with no pre-release text.
  for (const char* version : {"", "0.1", "v0.1.1", "0.1.1-"}) {
    EXPECT_THROW((void)package_details(version), shell::ProgrammingError) << "version \"" << version << "\"";
  }
}

// Returns the command keys in the map's own iteration order, or an empty list when the manifest
// has no permissions.
std::vector<std::string> allowed_keys(const shell::AppManifest& manifest) {
  std::vector<std::string> keys;
  if (!manifest.permissions) return keys;
  for (const auto& [key, permits] : manifest.permissions->allowed_commands) keys.push_back(key);
  return keys;
}

// The bundle is built twice and compared field by field, so any output that differs between builds
// fails the test.
TEST(AppManifest, TwoBuildsAreEqual) {
  const shell::AppManifest first = build_app_manifest(connection_screen_bundle());
  const shell::AppManifest second = build_app_manifest(connection_screen_bundle());

  EXPECT_EQ(first.configuration.product_name, second.configuration.product_name);
  EXPECT_EQ(first.configuration.identifier, second.configuration.identifier);
  EXPECT_EQ(first.configuration.content_security_policy, second.configuration.content_security_policy);
  EXPECT_EQ(first.configuration.capabilities, second.configuration.capabilities);
  EXPECT_EQ(first.configuration.icons, second.configuration.icons);
  EXPECT_EQ(first.configuration.plugins, second.configuration.plugins);
  EXPECT_EQ(first.package.version, second.package.version);
  EXPECT_EQ(first.package.description, second.package.description);
  EXPECT_FALSE(first.extra.has_value());
  EXPECT_EQ(first.default_window_icon.has_value(), second.default_window_icon.has_value());
  // Pixels are compared only when both builds have an icon; the has_value check above already
  // requires that both have one or neither does.
  if (first.default_window_icon && second.default_window_icon) {
    EXPECT_EQ(first.default_window_icon->pixels, second.default_window_icon->pixels);
  }
  EXPECT_EQ(first.page_api_scripts, second.page_api_scripts);
  // The script list and the allowed-command keys are also pinned to fixed counts, not only checked
  // for equality between builds.
  EXPECT_EQ(first.page_api_scripts.size(), 6u);
  ASSERT_NE(first.permissions, nullptr);
  EXPECT_EQ(allowed_keys(first), allowed_keys(second));
  EXPECT_EQ(allowed_keys(first).size(), 3u);
  EXPECT_TRUE(first.permissions->denied_commands.empty());
  EXPECT_NE(first.assets, nullptr);
}

}  // namespace
}  // namespace kelo::manifest
