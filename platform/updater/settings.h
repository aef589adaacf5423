// The update client's settings: the "updater" entry of the application manifest
// (`UpdaterSettings`), the client's stored state (`UpdateClientState`), the
// settings of one check (`UpdateCheckerSettings`) and the checker built from them.
//
// Everything here is a value or an immutable shared callable: copies may be used
// from any thread; a single object is not to be changed from two threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/shared_callable.h"
#include "platform/http/headers.h"
#include "platform/semver/semver.h"
#include "platform/updater/error.h"

namespace kelo::http {
struct ClientSettings;  // the HTTP client's settings (platform/http)
}

namespace kelo::updater {

struct ReleaseRecord;

// The operating system and architecture this client updates.
inline constexpr std::string_view os_name = "linux";
inline constexpr std::string_view arch_name = "x86_64";

// Runs the application's clean-up before the process ends; may be called more than once.
using BeforeExitHook = SharedCallable<void()>;
// Decides whether `release` is offered over `current`; replaces the built-in rule.
using VersionComparator = SharedCallable<bool(const semver::Version& current, const ReleaseRecord& release)>;
// Adjusts the HTTP client settings of the update client's requests, after everything else.
using ClientHook = SharedCallable<void(http::ClientSettings& settings)>;

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet", "passive"; anything else is nothing.
std::optional<InstallMode> parse_install_mode(std::string_view text);
std::string_view to_string(InstallMode mode) noexcept;

struct WindowsSettings {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::passive;

  friend bool operator==(const WindowsSettings&, const WindowsSettings&) = default;
};

struct UpdaterSettings {
  // Feed URLs, each an absolute "http" or "https" URL, serialized.
  std::vector<std::string> endpoints;
  // Base64 of a whole minisign public-key file.
  std::string pubkey;
  std::optional<WindowsSettings> windows;
  bool allow_downgrades = false;
  bool require_signed_version = false;

  // The install mode, "passive" when there are no Windows settings.
  InstallMode install_mode() const noexcept { return windows ? windows->install_mode : InstallMode::passive; }

  friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

// Reads the manifest's "updater" entry. Keys in camel or kebab case; unknown keys
// are ignored; "pubkey" is required; everything else has a default.
[[nodiscard]] Result<UpdaterSettings, UpdaterError> parse_updater_settings(const nlohmann::json& entry);
[[nodiscard]] Result<UpdaterSettings, UpdaterError> parse_updater_settings_text(std::string_view json_text);

// An absolute "http" or "https" URL with a host, in the URL parser's serialized
// form ("HTTPS://Host" gives "https://host/"); nothing for any other text.
[[nodiscard]] std::optional<std::string> parse_feed_url(std::string_view text);
[[nodiscard]] bool is_feed_url(std::string_view text);

// The feed request's time-out.
inline constexpr std::chrono::milliseconds check_timeout{std::chrono::seconds(20)};

// The update client's stored state: registered once, then only read.
struct UpdateClientState {
  http::HeaderMap request_headers;
  UpdaterSettings updater_settings;
  std::optional<std::string> target;
  std::optional<VersionComparator> version_comparator;
};

// The settings of one checker.
struct UpdateCheckerSettings {
  http::HeaderMap request_headers;
  UpdaterSettings updater_settings;
  std::string app_name;
  semver::Version current_version;
  std::vector<std::string> installer_arguments;
  // The program's start arguments, its own path first.
  std::vector<std::string> relaunch_arguments;
  bool pass_relaunch_arguments = true;
  std::optional<ClientHook> client_hook;
  std::optional<BeforeExitHook> before_exit_hook;
  // When set, used instead of the running program's own path.
  std::optional<std::filesystem::path> executable_path;
  std::optional<std::string> target;
  std::optional<std::vector<std::string>> endpoint_override;
  std::optional<std::string> proxy;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<VersionComparator> version_comparator;
  bool no_proxy = false;
};

// The start values: a copy of `settings`, the package's name and version, the
// Windows installer arguments; everything else empty or off, passing the relaunch
// arguments on.
[[nodiscard]] UpdateCheckerSettings new_update_checker_settings(std::string app_name, semver::Version current_version,
                                                                UpdaterSettings settings);

// The comparator installed when downgrades are allowed: offers any release whose
// version differs from the current one in any field, build identifiers included.
[[nodiscard]] VersionComparator different_version_comparator();

// The settings of one check from the stored state: the stored headers and target,
// the start arguments appended to `relaunch_arguments`, the stored comparator (or
// the different-version comparator when downgrades are allowed and none is
// stored), the clean-up hook and the 20-second time-out.
[[nodiscard]] UpdateCheckerSettings checker_settings_for_check(const UpdateClientState& state, std::string app_name,
                                                               semver::Version current_version,
                                                               std::vector<std::string> launch_arguments,
                                                               BeforeExitHook clean_up_hook);

// A checker: the settings it was built from, plus what the build derived.
class UpdateChecker {
 public:
  const UpdateCheckerSettings& settings() const noexcept { return settings_; }
  // `endpoint_override` when set, else the settings' endpoints; never empty.
  const std::vector<std::string>& endpoints() const noexcept { return endpoints_; }
  std::string_view arch() const noexcept { return arch_name; }
  const std::filesystem::path& executable_folder() const noexcept { return executable_folder_; }
  // The key of this platform's entry in a release record: the target when set,
  // else os "-" arch ("linux-x86_64").
  std::string release_target() const;
  // `endpoint` with "{{current_version}}", "{{target}}", "{{arch}}" and
  // "{{bundle_type}}" replaced, also in percent-encoded form ("%7B%7B...%7D%7D").
  // "{{target}}" is the target when set, else the OS name; "{{bundle_type}}" is
  // empty (the installed bundle kind is not known here).
  std::string expand_endpoint(std::string_view endpoint) const;

 private:
  friend Result<UpdateChecker, UpdaterError> build_update_checker(
      UpdateCheckerSettings, const std::function<Result<std::filesystem::path, UpdaterError>()>&);
  UpdateChecker() = default;

  UpdateCheckerSettings settings_;
  std::vector<std::string> endpoints_;
  std::filesystem::path executable_folder_;
};

using ExecutableLocator = std::function<Result<std::filesystem::path, UpdaterError>()>;

// The running program's path (/proc/self/exe), or an I/O error with the reason.
[[nodiscard]] Result<std::filesystem::path, UpdaterError> current_executable_path();

// Builds a checker, taking the settings over. Fails with `no_endpoints` when no
// endpoint is configured, with `io` when the program's path cannot be determined,
// and with `executable_folder` when that path has no parent folder.
[[nodiscard]] Result<UpdateChecker, UpdaterError> build_update_checker(
    UpdateCheckerSettings settings, const ExecutableLocator& locate_executable = current_executable_path);

}  // namespace kelo::updater
