// The update client's settings: the "updater" entry of the application manifest
// (`UpdaterSettings`), the client's stored state (`UpdateClientState`), the
// settings of one check (`UpdateCheckerSettings`) and the checker built from them.
//
// Everything here is a value or an immutable shared callable: copies may be used
// from any thread; a single object is not to be changed from two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/result.h"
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

// A callable behind an atomically counted shared reference. Copies share the
// callable; when the last copy goes, the callable is destroyed, and with it
// whatever it owns (that is its clean-up). Calls may come from any thread, so the
// callable must be safe to call concurrently; it is called as const.
template <typename Signature>
class SharedCallable;

template <typename R, typename... Args>
class SharedCallable<R(Args...)> {
 public:
  SharedCallable() = default;

  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, SharedCallable> &&
           std::is_invocable_r_v<R, const std::decay_t<F>&, Args...>) explicit SharedCallable(F&& fn)
      : impl_(std::make_shared<const Holder<std::decay_t<F>>>(std::forward<F>(fn))) {}

  // `on_release` runs once, when the last reference is released.
  template <typename F, typename C>
  SharedCallable(F&& fn, C&& on_release)
      : SharedCallable(
            WithRelease<std::decay_t<F>, std::decay_t<C>>{std::forward<F>(fn), std::forward<C>(on_release)}) {}

  // Precondition: not empty.
  R operator()(Args... args) const { return impl_->call(std::forward<Args>(args)...); }

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  long use_count() const noexcept { return impl_.use_count(); }
  // Same callable (one shares the other's reference).
  bool shares_with(const SharedCallable& other) const noexcept { return impl_ == other.impl_; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) const = 0;
  };
  template <typename F>
  struct Holder final : Base {
    explicit Holder(F f) : fn(std::move(f)) {}
    R call(Args... args) const override { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
  };
  template <typename F, typename C>
  struct WithRelease {
    WithRelease(F f, C c) : fn(std::move(f)), on_release(std::move(c)) {}
    WithRelease(WithRelease&& other) noexcept(
        std::is_nothrow_move_constructible_v<F>&& std::is_nothrow_move_constructible_v<C>)
        : fn(std::move(other.fn)), on_release(std::move(other.on_release)), armed(std::exchange(other.armed, false)) {}
    WithRelease(const WithRelease&) = delete;
    WithRelease& operator=(const WithRelease&) = delete;
    WithRelease& operator=(WithRelease&&) = delete;
    ~WithRelease() {
      if (armed) on_release();
    }
    R operator()(Args... args) const { return std::invoke(fn, std::forward<Args>(args)...); }
    F fn;
    C on_release;
    bool armed = true;
  };

  std::shared_ptr<const Base> impl_;
};

// Runs the application's clean-up before the process ends; may be called more than once.
using BeforeExitHook = SharedCallable<void()>;
// Decides whether `release` is offered over `current`; replaces the built-in rule.
using VersionComparator = SharedCallable<bool(const semver::Version& current, const ReleaseRecord& release)>;
// Adjusts the HTTP client settings of the update client's requests, after everything else.
using ClientHook = SharedCallable<void(http::ClientSettings& settings)>;

// A header map: names in lower case, each with one or more values kept in the
// order they were added. Iteration is by name, then by insertion order.
class HeaderMap {
 public:
  using Entries = std::multimap<std::string, std::string>;
  using const_iterator = Entries::const_iterator;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

  // Adds a value after the name's existing ones.
  void append(std::string_view name, std::string_view value);
  // Makes `value` the name's only value; gives back the first earlier value.
  std::optional<std::string> insert(std::string_view name, std::string_view value);
  // Replaces the name's values with `values`, in order (none removes the name).
  void replace(std::string_view name, const std::vector<std::string>& values);
  void erase(std::string_view name);

  [[nodiscard]] bool contains(std::string_view name) const;
  // The first value of the name, or nothing.
  [[nodiscard]] const std::string* find(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
  // The distinct names, in order.
  [[nodiscard]] std::vector<std::string> names() const;

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

 private:
  Entries entries_;
};

// ASCII lower case of a header name.
std::string lower_header_name(std::string_view name);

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

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  friend bool operator==(const Duration&, const Duration&) = default;
};

// The feed request's time-out.
inline constexpr Duration check_timeout{20, 0};

// The update client's stored state: registered once, then only read.
struct UpdateClientState {
  HeaderMap request_headers;
  UpdaterSettings updater_settings;
  std::optional<std::string> target;
  std::optional<VersionComparator> version_comparator;
};

// The settings of one checker.
struct UpdateCheckerSettings {
  HeaderMap request_headers;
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
  std::optional<Duration> timeout;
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
