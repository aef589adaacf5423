/*
 * Checks three steps. Updater settings JSON is read into UpdaterSettings. That value, kept in
 * UpdateClientState with headers, an optional target and an optional comparator, becomes the
 * settings for one check. Those settings are then built into an UpdateChecker, which resolves
 * endpoints, arch, release target and executable folder, and expands placeholders in endpoint
 * URLs. The entry compiled into the program is rebuilt from build_config, so these tests follow
 * whatever host and key the build sets. The failure tests inject an executable locator to reach
 * each error kind.
 */
#include "platform/updater/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "platform/updater/release.h"

namespace kelo::updater {
namespace {

semver::Version version(const char* text) { return *semver::parse(text); }

// The entry is built with nlohmann::json and then dumped. Parsing is therefore tested on real
// text, not on a json value.
std::string default_entry() {
  nlohmann::json entry = {
      {"endpoints", {"https://" + std::string(build_config::service_host) + "/desktop/latest.json"}},
      {"pubkey", std::string(build_config::updater_pubkey)},
      {"windows", {{"installMode", "passive"}}}};
  return entry.dump();
}

// Only installMode is given under windows. This shows installer arguments default to empty and
// both top-level flags to false.
TEST(UpdaterSettingsParse, CompiledInEntry) {
  auto s = parse_updater_settings_text(default_entry());
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->endpoints,
            std::vector<std::string>{"https://" + std::string(build_config::service_host) + "/desktop/latest.json"});
  EXPECT_EQ(s->pubkey, build_config::updater_pubkey);
  ASSERT_TRUE(s->windows.has_value());
  EXPECT_TRUE(s->windows->installer_args.empty());
  EXPECT_EQ(s->windows->install_mode, InstallMode::passive);
  EXPECT_FALSE(s->allow_downgrades);
  EXPECT_FALSE(s->require_signed_version);
}

struct SettingsCase {
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* json;
  // Expected on success; nothing means the entry is rejected.
  std::optional<UpdaterSettings> expected;
};

// The pubkey is fixed at "KEY" to match every table row. The arguments follow the UpdaterSettings
// field order: endpoints, pubkey, windows, downgrades, signed version.
UpdaterSettings settings_with(std::vector<std::string> endpoints, std::optional<WindowsSettings> windows = std::nullopt,
                              bool downgrades = false, bool signed_version = false) {
  return UpdaterSettings{std::move(endpoints), "KEY", std::move(windows), downgrades, signed_version};
}

class UpdaterSettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UpdaterSettingsTable, Reads) {
  const auto& c = GetParam();
  auto s = parse_updater_settings_text(c.json);
  // A rejected entry must fail with invalid_settings. An accepted one is compared as a whole
  // struct, so every field must match.
  if (!c.expected) {
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().kind, UpdaterErrorKind::invalid_settings) << c.name;
    return;
  }
  ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message;
  EXPECT_EQ(*s, *c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterSettingsTable,
    ::testing::Values(
        SettingsCase{"only_pubkey_gives_defaults", R"({"pubkey":"KEY"})", settings_with({})},
        SettingsCase{"camel_case", R"({"pubkey":"KEY","allowDowngrades":true,"requireSignedVersion":true,
                     "windows":{"installMode":"quiet","installerArgs":["/a","b c"]}})",
                     settings_with({}, WindowsSettings{{"/a", "b c"}, InstallMode::quiet}, true, true)},
        SettingsCase{"kebab_case", R"({"pubkey":"KEY","allow-downgrades":true,"require-signed-version":true,
                     "windows":{"install-mode":"basicUi","installer-args":["x"]}})",
                     settings_with({}, WindowsSettings{{"x"}, InstallMode::basic_ui}, true, true)},
        SettingsCase{"windows_without_mode_is_passive", R"({"pubkey":"KEY","windows":{}})",
                     settings_with({}, WindowsSettings{})},
        SettingsCase{"unknown_keys_ignored", R"({"pubkey":"KEY","dialog":true,"windows":{"other":1}})",
                     settings_with({}, WindowsSettings{})},
        SettingsCase{"http_and_https_endpoints", R"({"pubkey":"KEY","endpoints":["https://a.example/x","http://b/"]})",
                     settings_with({"https://a.example/x", "http://b/"})},
        SettingsCase{"endpoint_serialized", R"({"pubkey":"KEY","endpoints":["HTTPS://A.Example:443/a/../x"]})",
                     settings_with({"https://a.example/x"})},
        SettingsCase{"pubkey_missing", R"({"endpoints":[]})", std::nullopt},
        SettingsCase{"pubkey_not_text", R"({"pubkey":1})", std::nullopt},
        SettingsCase{"not_an_object", R"(["pubkey"])", std::nullopt},
        SettingsCase{"not_json", R"({"pubkey":)", std::nullopt},
        SettingsCase{"unknown_install_mode", R"({"pubkey":"KEY","windows":{"installMode":"Passive"}})", std::nullopt},
        SettingsCase{"endpoint_other_scheme", R"({"pubkey":"KEY","endpoints":["ftp://a/x"]})", std::nullopt},
        SettingsCase{"endpoint_without_host", R"({"pubkey":"KEY","endpoints":["https://"]})", std::nullopt},
        SettingsCase{"endpoint_with_blank", R"({"pubkey":"KEY","endpoints":["https://a b/"]})", std::nullopt},
        SettingsCase{"endpoint_relative", R"({"pubkey":"KEY","endpoints":["/desktop/latest.json"]})", std::nullopt},
        SettingsCase{"endpoint_bad_port", R"({"pubkey":"KEY","endpoints":["https://a:99999/"]})", std::nullopt},
        SettingsCase{"endpoints_not_array", R"({"pubkey":"KEY","endpoints":"https://a/"})", std::nullopt},
        SettingsCase{"flag_not_boolean", R"({"pubkey":"KEY","allowDowngrades":"yes"})", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The result is dereferenced unchecked; the compiled-in-entry test shows it parses.
UpdaterSettings program_settings() { return *parse_updater_settings_text(default_entry()); }

TEST(CheckerSettings, ThisProgramsCheck) {
  // The state fields are headers, updater settings, target and comparator, here empty apart from
  // the settings.
  UpdateClientState state{{}, program_settings(), std::nullopt, std::nullopt};
  int hook_calls = 0;
  auto s = checker_settings_for_check(state, "Kelo", version("0.1.1"), {"/opt/kelo/kelo"},
                                      BeforeExitHook([&hook_calls] { ++hook_calls; }));
  EXPECT_TRUE(s.request_headers.empty());
  EXPECT_EQ(s.updater_settings, state.updater_settings);
  EXPECT_EQ(s.app_name, "Kelo");
  EXPECT_EQ(s.current_version, version("0.1.1"));
  EXPECT_TRUE(s.installer_arguments.empty());
  EXPECT_EQ(s.relaunch_arguments, std::vector<std::string>{"/opt/kelo/kelo"});
  EXPECT_TRUE(s.pass_relaunch_arguments);
  EXPECT_FALSE(s.client_hook.has_value());
  ASSERT_TRUE(s.before_exit_hook.has_value());
  (*s.before_exit_hook)();
  EXPECT_EQ(hook_calls, 1);
  EXPECT_FALSE(s.executable_path.has_value());
  EXPECT_FALSE(s.target.has_value());
  EXPECT_FALSE(s.endpoint_override.has_value());
  EXPECT_FALSE(s.proxy.has_value());
  // With no stored override, a check uses a fixed 20-second time-out. Relaunch arguments are
  // passed on, and there is no comparator because downgrades are off.
  EXPECT_EQ(s.timeout, std::chrono::seconds(20));
  EXPECT_FALSE(s.version_comparator.has_value());
  EXPECT_FALSE(s.no_proxy);
}

TEST(CheckerSettings, StoredValuesAreCopiedIn) {
  UpdaterSettings settings = program_settings();
  // Installer arguments come from the Windows settings, so they are set there to show they reach
  // installer_arguments.
  settings.windows->installer_args = {"/x"};
  UpdateClientState state{http::HeaderMap{{"X-Test", "1"}}, settings, std::string("custom"), std::nullopt};
  auto s = checker_settings_for_check(state, "Kelo", version("0.1.1"), {"/bin/kelo", "--a", "b c"}, {});
  EXPECT_EQ(s.request_headers.values("x-test"), std::vector<std::string_view>{"1"});
  EXPECT_EQ(s.target, std::optional<std::string>("custom"));
  // The relaunch arguments keep "b c" as one element; they are copied as given, not split.
  EXPECT_EQ(s.relaunch_arguments, (std::vector<std::string>{"/bin/kelo", "--a", "b c"}));
  EXPECT_EQ(s.installer_arguments, std::vector<std::string>{"/x"});
}

// Only the version matters to should_offer here; the download fields just fill the record.
ReleaseRecord release(const char* v) {
  return ReleaseRecord{version(v), {}, {}, {}, ReleasePlatform{"https://a/", "s"}};
}

TEST(CheckerSettings, ComparatorChoice) {
  UpdaterSettings downgrades = program_settings();
  downgrades.allow_downgrades = true;

  // Downgrades allowed and nothing stored: any different version is offered.
  auto s = checker_settings_for_check(UpdateClientState{{}, downgrades, {}, {}}, "Kelo", version("0.1.1"), {}, {});
  ASSERT_TRUE(s.version_comparator.has_value());
  EXPECT_TRUE(should_offer(s.current_version, release("0.1.0"), s.version_comparator));
  EXPECT_FALSE(should_offer(s.current_version, release("0.1.1"), s.version_comparator));
  EXPECT_TRUE(should_offer(s.current_version, release("0.1.1+b"), s.version_comparator));

  // A stored comparator wins and downgrades are not looked at.
  VersionComparator never([](const semver::Version&, const ReleaseRecord&) { return false; });
  // The stored comparator is taken even though downgrades are on. It refuses everything, so even
  // 9.0.0 is not offered.
  auto t = checker_settings_for_check(UpdateClientState{{}, downgrades, {}, never}, "Kelo", version("0.1.1"), {}, {});
  ASSERT_TRUE(t.version_comparator.has_value());
  EXPECT_TRUE(t.version_comparator->shares_with(never));
  EXPECT_FALSE(should_offer(t.current_version, release("9.0.0"), t.version_comparator));
}

TEST(BuildUpdateChecker, Builds) {
  // No executable path is set, so the default locator runs. The arch and target expectations hold
  // for a linux x86_64 build.
  auto s = new_update_checker_settings("Kelo", version("0.1.1"), program_settings());
  auto checker = build_update_checker(std::move(s));
  ASSERT_TRUE(checker.has_value()) << checker.error().message;
  EXPECT_EQ(checker->endpoints(), program_settings().endpoints);
  EXPECT_EQ(checker->arch(), "x86_64");
  EXPECT_EQ(checker->release_target(), "linux-x86_64");
  EXPECT_FALSE(checker->executable_folder().empty());
  EXPECT_TRUE(checker->executable_folder().is_absolute());
}

TEST(BuildUpdateChecker, EndpointOverrideWins) {
  auto s = new_update_checker_settings("Kelo", version("0.1.1"), program_settings());
  // An endpoint override replaces the endpoints from the settings rather than adding to them.
  s.endpoint_override = std::vector<std::string>{"https://other/x"};
  auto checker = build_update_checker(std::move(s));
  ASSERT_TRUE(checker.has_value());
  EXPECT_EQ(checker->endpoints(), std::vector<std::string>{"https://other/x"});
}

struct BuildFailure {
  friend void PrintTo(const BuildFailure& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool no_endpoints;
  // When this is nullopt, the injected locator fails with an io error.
  std::optional<std::filesystem::path> executable;  // nothing: the locator fails
  UpdaterErrorKind kind;
};

class BuildUpdateCheckerFails : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(BuildUpdateCheckerFails, WithItsCause) {
  const auto& c = GetParam();
  auto s = new_update_checker_settings("Kelo", version("0.1.1"), program_settings());
  // The no_endpoints row still gives a valid path, so its failure comes from the endpoints alone.
  if (c.no_endpoints) s.updater_settings.endpoints.clear();
  // The lambda holds a reference to the table row, which outlives the build call made in this
  // test.
  ExecutableLocator locate = [&c]() -> Result<std::filesystem::path, UpdaterError> {
    if (c.executable) return *c.executable;
    return unexpected(make_error(UpdaterErrorKind::io, "No such file or directory"));
  };
  auto checker = build_update_checker(std::move(s), locate);
  ASSERT_FALSE(checker.has_value()) << c.name;
  EXPECT_EQ(checker.error().kind, c.kind) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BuildUpdateCheckerFails,
    ::testing::Values(BuildFailure{"no_endpoints", true, "/opt/kelo/kelo", UpdaterErrorKind::no_endpoints},
                      BuildFailure{"path_unknown", false, std::nullopt, UpdaterErrorKind::io},
                      BuildFailure{"bare_name", false, "kelo", UpdaterErrorKind::executable_folder},
                      BuildFailure{"root", false, "/", UpdaterErrorKind::executable_folder}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(UpdateChecker, ExpandsEndpointPlaceholders) {
  auto s = new_update_checker_settings("Kelo", version("0.1.1-rc.1"), program_settings());
  s.executable_path = "/opt/kelo/kelo";
  // Settings are passed by copy here, so the same s can be changed and built again below.
  auto plain = build_update_checker(s);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->executable_folder(), std::filesystem::path("/opt/kelo"));
  EXPECT_EQ(plain->expand_endpoint("https://h/desktop/latest.json"), "https://h/desktop/latest.json");
  // {{target}} expands to the OS part "linux", not the release target. {{current_version}} keeps
  // its pre-release, {{bundle_type}} becomes empty, and text with no placeholder is left
  // unchanged.
  EXPECT_EQ(plain->expand_endpoint("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}"),
            "https://h/linux/x86_64/0.1.1-rc.1?b=");
  // Percent-encoded braces (%7B%7B ... %7D%7D) are expanded just like literal ones.
  EXPECT_EQ(plain->expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/{{target}}"),
            "https://h/linux-x86_64/linux");
  // Once a target is set, both {{target}} and the release target take that text as given.
  s.target = "beta";
  auto targeted = build_update_checker(s);
  ASSERT_TRUE(targeted.has_value());
  EXPECT_EQ(targeted->expand_endpoint("https://h/{{target}}"), "https://h/beta");
  EXPECT_EQ(targeted->release_target(), "beta");
}

}  // namespace
}  // namespace kelo::updater
