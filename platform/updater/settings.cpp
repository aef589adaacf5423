/*
 * Turns the manifest's "updater" JSON entry into UpdaterSettings, derives one check's settings
 * from the stored client state, and builds an UpdateChecker from them. Parsing looks up each key
 * in either spelling through find_key. Small validators (string_list, flag, parse_feed_url) turn
 * bad values into invalid_settings errors, and KELO_TRY passes on the first failure.
 * checker_settings_for_check starts from new_update_checker_settings and layers the stored state
 * on top. build_update_checker then fixes the endpoint list and the executable's folder, which the
 * checker's accessors and expand_endpoint read afterwards.
 */
#include "platform/updater/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/base/try.h"
#include "platform/updater/release.h"
#include "platform/url/url.h"

namespace kelo::updater {
namespace {

using nlohmann::json;

// The value of `camel` or its kebab-case spelling; the camel one wins when both are given.
const json* find_key(const json& object, std::string_view camel, std::string_view kebab) {
  // Camel case is looked up first, so when an entry holds both spellings the kebab value is never
  // seen, not even its type.
  if (auto it = object.find(camel); it != object.end()) return &*it;
  if (auto it = object.find(kebab); it != object.end()) return &*it;
  return nullptr;
}

UpdaterError settings_error(std::string message) {
  return make_error(UpdaterErrorKind::invalid_settings, std::move(message));
}

// The first non-text element fails the whole list, so a partly read list is never returned; an
// empty array gives an empty vector.
Result<std::vector<std::string>, UpdaterError> string_list(const json& value, std::string_view key) {
  if (!value.is_array()) return unexpected(settings_error(std::string(key) + " is not an array"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return unexpected(settings_error(std::string(key) + " holds a non-text value"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<bool, UpdaterError> flag(const json& object, std::string_view camel, std::string_view kebab) {
  const json* value = find_key(object, camel, kebab);
  // An absent key and an explicit null both mean false; any other non-boolean is an error named by
  // the camel spelling, even when the kebab key was the one given.
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return unexpected(settings_error(std::string(camel) + " is not a boolean"));
  return value->get<bool>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Scanning resumes after the inserted text, so text inside a replacement is not scanned again;
  // for example "a{{arch}}b" with "x86_64" matches at 1, becomes "ax86_64b", resumes at 7 and
  // finds nothing more.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

}  // namespace

// Matching is exact and case-sensitive: "Quiet" or "basicui" give nothing, which
// parse_updater_settings reports as an invalid installMode.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "basicUi") return InstallMode::basic_ui;
  if (text == "quiet") return InstallMode::quiet;
  if (text == "passive") return InstallMode::passive;
  return std::nullopt;
}

std::string_view to_string(InstallMode mode) noexcept {
  switch (mode) {
    case InstallMode::basic_ui:
      return "basicUi";
    case InstallMode::quiet:
      return "quiet";
    case InstallMode::passive:
      return "passive";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast; it gives
  // the same mode as the default.
  return "passive";
}

std::optional<std::string> parse_feed_url(std::string_view text) {
  // Blanks and control characters would be stripped or skipped by the parser;
  // a text holding them is refused rather than silently changed.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  auto url = kelo::url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->has_host() || url->hostname().empty())
    return std::nullopt;
  // The parser's href is returned rather than the input, so stored endpoints carry its normalized
  // spelling and expand_endpoint works on that form.
  return std::string(url->href());
}

bool is_feed_url(std::string_view text) { return parse_feed_url(text).has_value(); }

// Keys are read in a fixed order (endpoints, pubkey, windows, then the two flags), and the first
// invalid one decides the error returned.
Result<UpdaterSettings, UpdaterError> parse_updater_settings(const json& entry) {
  if (!entry.is_object()) return unexpected(settings_error("the updater entry is not an object"));
  UpdaterSettings settings;

  // An absent or null "endpoints" leaves the list empty and the settings still parse;
  // build_update_checker later refuses the empty list unless an override supplies endpoints.
  if (const json* endpoints = find_key(entry, "endpoints", "endpoints"); endpoints && !endpoints->is_null()) {
    for (const auto& text : KELO_TRY(string_list(*endpoints, "endpoints"))) {
      auto url = parse_feed_url(text);
      // One bad endpoint rejects the whole entry rather than being skipped; the message carries
      // the text as given.
      if (!url) return unexpected(settings_error("endpoint is not an http or https URL: " + text));
      settings.endpoints.push_back(std::move(*url));
    }
  }

  // pubkey is the only required key, and null is not treated as absent: it fails the text check
  // below. Its content is only decoded when verify.cpp checks a signature.
  const json* pubkey = find_key(entry, "pubkey", "pubkey");
  if (!pubkey) return unexpected(settings_error("pubkey is missing"));
  if (!pubkey->is_string()) return unexpected(settings_error("pubkey is not text"));
  settings.pubkey = pubkey->get<std::string>();

  // A present "windows" object gives WindowsSettings even when it is empty, and install_mode()
  // then reports the struct's default, passive.
  if (const json* windows = find_key(entry, "windows", "windows"); windows && !windows->is_null()) {
    if (!windows->is_object()) return unexpected(settings_error("windows is not an object"));
    WindowsSettings w;
    if (const json* args = find_key(*windows, "installerArgs", "installer-args"); args && !args->is_null()) {
      w.installer_args = KELO_TRY(string_list(*args, "installerArgs"));
    }
    if (const json* mode = find_key(*windows, "installMode", "install-mode"); mode && !mode->is_null()) {
      // A non-text installMode and an unknown name fail alike, with the same message.
      auto parsed = mode->is_string() ? parse_install_mode(mode->get<std::string>()) : std::nullopt;
      if (!parsed) return unexpected(settings_error("installMode is not basicUi, quiet or passive"));
      w.install_mode = *parsed;
    }
    settings.windows = std::move(w);
  }

  // The flags are read last, so an invalid flag is reported only when everything before it parsed.
  settings.allow_downgrades = KELO_TRY(flag(entry, "allowDowngrades", "allow-downgrades"));
  settings.require_signed_version = KELO_TRY(flag(entry, "requireSignedVersion", "require-signed-version"));
  return settings;
}

Result<UpdaterSettings, UpdaterError> parse_updater_settings_text(std::string_view json_text) {
  // Parsing without exceptions gives a discarded value on malformed text, which becomes an
  // invalid_settings error instead of a throw.
  json entry = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (entry.is_discarded()) return unexpected(settings_error("the updater entry is not JSON"));
  return parse_updater_settings(entry);
}

UpdateCheckerSettings new_update_checker_settings(std::string app_name, semver::Version current_version,
                                                  UpdaterSettings settings) {
  UpdateCheckerSettings out;
  // The installer arguments are copied before `settings` is moved into the result on the next
  // line; after the move they could not be read from it.
  if (settings.windows) out.installer_arguments = settings.windows->installer_args;
  out.updater_settings = std::move(settings);
  out.app_name = std::move(app_name);
  out.current_version = std::move(current_version);
  return out;
}

VersionComparator different_version_comparator() {
  return VersionComparator(
      [](const semver::Version& current, const ReleaseRecord& release) { return !(current == release.version); });
}

UpdateCheckerSettings checker_settings_for_check(const UpdateClientState& state, std::string app_name,
                                                 semver::Version current_version,
                                                 std::vector<std::string> launch_arguments,
                                                 BeforeExitHook clean_up_hook) {
  // The state's updater settings are copied, since the state stays registered and is only read.
  UpdateCheckerSettings settings =
      new_update_checker_settings(std::move(app_name), std::move(current_version), state.updater_settings);
  settings.request_headers = state.request_headers;
  if (state.target) settings.target = *state.target;
  // new_update_checker_settings leaves relaunch_arguments empty, so the start arguments become the
  // whole list, in their order.
  for (auto& arg : launch_arguments) settings.relaunch_arguments.push_back(std::move(arg));
  settings.version_comparator = state.version_comparator;
  // A stored comparator always wins, and allow_downgrades matters only when none is stored; for
  // example, allow_downgrades with no comparator gets different_version_comparator, so a 1.2.0
  // release is offered to 1.3.0.
  if (!settings.version_comparator && state.updater_settings.allow_downgrades)
    settings.version_comparator = different_version_comparator();
  settings.before_exit_hook = std::move(clean_up_hook);
  settings.timeout = check_timeout;
  return settings;
}

std::string UpdateChecker::release_target() const {
  if (settings_.target) return *settings_.target;
  return std::string(os_name) + "-" + std::string(arch_name);
}

std::string UpdateChecker::expand_endpoint(std::string_view endpoint) const {
  const std::string version = semver::to_string(settings_.current_version);
  // Unlike release_target, no architecture is appended, so "{{target}}/{{arch}}" expands to
  // "linux/x86_64" when no target is set.
  const std::string target = settings_.target ? *settings_.target : std::string(os_name);
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", version}, {"target", target}, {"arch", arch_name}, {"bundle_type", ""}};
  std::string out(endpoint);
  for (const auto& [name, value] : names) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    // Endpoints stored in the URL parser's serialized form can hold the braces percent-encoded.
    // Only the upper-case "%7B"/"%7D" spelling is matched, not "%7b".
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return out;
}

Result<std::filesystem::path, UpdaterError> current_executable_path() {
  std::error_code ec;
  // /proc/self/exe is the Linux link to the running program's file; when it cannot be read, the
  // error code's message goes into the io error.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected(make_error(UpdaterErrorKind::io, "cannot determine the executable path: " + ec.message()));
  return path;
}

Result<UpdateChecker, UpdaterError> build_update_checker(UpdateCheckerSettings settings,
                                                         const ExecutableLocator& locate_executable) {
  // An override replaces the configured endpoints entirely, so an empty override is refused even
  // when the settings have endpoints.
  std::vector<std::string> endpoints =
      settings.endpoint_override ? *settings.endpoint_override : settings.updater_settings.endpoints;
  if (endpoints.empty()) return unexpected(make_error(UpdaterErrorKind::no_endpoints, "no update endpoint"));

  std::filesystem::path executable;
  if (settings.executable_path) {
    executable = *settings.executable_path;
  } else {
    // A locator failure is returned as it stands; the default locator's failure is an io error.
    executable = KELO_TRY(locate_executable());
  }
  // "/" and a bare file name have no folder to speak of.
  if (!executable.has_relative_path() || !executable.has_parent_path())
    return unexpected(make_error(UpdaterErrorKind::executable_folder, "no parent folder: " + executable.string()));

  UpdateChecker checker;
  // Only the folder is kept, for example "/opt/app/bin" for "/opt/app/bin/app"; the path is not
  // made absolute, so a relative executable_path gives a relative folder.
  checker.executable_folder_ = executable.parent_path();
  checker.endpoints_ = std::move(endpoints);
  // The settings are moved in last; endpoints_ was copied out of them earlier, so settings() still
  // holds both the override and the configured endpoints.
  checker.settings_ = std::move(settings);
  return checker;
}

}  // namespace kelo::updater
