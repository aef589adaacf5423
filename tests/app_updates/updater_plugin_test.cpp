// The updater plugin: the update client's state from the manifest's
// "updater" settings, and a start that fails on settings it cannot use.
#include "platform/core/updater_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest/assets/connection_screen_bundle.h"
#include "manifest/config/app_manifest_builder.h"
#include "platform/testing/test_backend.h"
#include "platform/updater/settings.h"
#include "tests/app_updates/update_program.h"

namespace kelo::app::test {
namespace {

// The key of the default build (its secret half is gone).
constexpr const char* build_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUU1RkIzNUFGM0QyQjBCOQpSV1M1c05MeldyTmZybWJad0Jua2xYL0Y0"
    "d0I4dXZSVkkyUXU3d3BEUE0vTDhWU0ZSUW84WVVYYwo=";

// Builds a shell with the updater plugin alone and these settings (none: no entry).
shell::ShellResult<shell::ShellApp> build_with(const std::optional<nlohmann::ordered_json>& settings) {
  // The builder gets only the updater plugin, so any build failure comes from that plugin or the
  // manifest.
  shell::ShellBuilder builder;
  builder.plugin(std::make_unique<shell::UpdaterPlugin>());
  shell::AppManifest manifest = manifest::build_app_manifest(manifest::connection_screen_bundle());
  // The entry is erased first, so nullopt really means no entry, and a given value is added fresh.
  manifest.configuration.plugins.erase("updater");
  if (settings) manifest.configuration.plugins.emplace("updater", *settings);
  return shell::build_application(std::move(builder), std::move(manifest), std::make_unique<testing::TestBackend>());
}

// Besides the given endpoint and key, the state must hold a Windows section in passive install
// mode with no extra installer arguments, no downgrades, no signed-version requirement, and no
// headers, target or version comparator.
TEST(UpdaterPlugin, RegistersTheClientStateFromTheManifest) {
  auto built = build_with(updater_settings({"https://kelo.example/desktop/latest.json"}, build_key));
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const shell::ShellHandle handle = built->handle();
  const auto* state = handle.find_state<updater::UpdateClientState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->updater_settings.endpoints, std::vector<std::string>{"https://kelo.example/desktop/latest.json"});
  EXPECT_EQ(state->updater_settings.pubkey, build_key);
  ASSERT_TRUE(state->updater_settings.windows.has_value());
  EXPECT_EQ(state->updater_settings.windows->install_mode, updater::InstallMode::passive);
  EXPECT_TRUE(state->updater_settings.windows->installer_args.empty());
  EXPECT_FALSE(state->updater_settings.allow_downgrades);
  EXPECT_FALSE(state->updater_settings.require_signed_version);
  EXPECT_TRUE(state->request_headers.empty());
  EXPECT_FALSE(state->target.has_value());
  EXPECT_FALSE(state->version_comparator.has_value());
}

TEST(UpdaterPlugin, UnusableSettingsFailTheBuild) {
  // `without` drops one setting; `with_key` puts any JSON value into pubkey, so non-text keys can
  // be tested.
  auto without = [](const char* key) {
    auto settings = updater_settings({"https://kelo.example/desktop/latest.json"}, build_key);
    settings.erase(key);
    return settings;
  };
  auto with_key = [](nlohmann::ordered_json key) {
    auto settings = updater_settings({"https://kelo.example/desktop/latest.json"}, build_key);
    settings["pubkey"] = std::move(key);
    return settings;
  };
  const struct {
    const char* name;
    std::optional<nlohmann::ordered_json> settings;
  } cases[] = {
      {"no updater entry", std::nullopt}, {"entry is not an object", nlohmann::ordered_json::array()},
      {"no pubkey", without("pubkey")},   {"pubkey is not text", with_key(42)},
      {"pubkey is empty", with_key("")},  {"pubkey is not a minisign key", with_key("bm90IGEga2V5")},
  };
  // Each case must fail with the updater plugin's initialization prefix, which shows the plugin
  // itself rejected the settings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_with(c.settings);
    ASSERT_FALSE(built.has_value());
    EXPECT_TRUE(built.error().message.starts_with("plugin updater failed to initialize: ")) << built.error().message;
  }
}

TEST(UpdaterPlugin, ComesFifthInTheProgramsPluginOrder) {
  UpdateProgram program(updater_settings({"https://kelo.example/desktop/latest.json"}, build_key));
  // The expected list has six names, with updater fifth, after opener and before window-state.
  EXPECT_EQ(
      shell::plugin_names(program.handle()),
      (std::vector<std::string>{"single-instance", "dialog", "notification", "opener", "updater", "window-state"}));
}

TEST(UpdaterPluginDeathTest, TheProgramDoesNotStartWithoutAKey) {
  // The threadsafe style runs the death test in a freshly started process instead of a fork of
  // this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto settings = updater_settings({"https://kelo.example/desktop/latest.json"}, build_key);
  settings.erase("pubkey");
  // A program whose settings lack pubkey must exit with code 101 and print the start-up failure
  // naming the updater plugin.
  EXPECT_EXIT(UpdateProgram{settings}, ::testing::ExitedWithCode(101),
              "Kelo Desktop could not start: plugin updater failed to initialize");
}

}  // namespace
}  // namespace kelo::app::test
