// Installing a verified update package: placing the installer in a private
// temporary folder, building its command line and starting it.
//
// `install_update` runs on the calling thread and blocks while it writes, unpacks
// and starts; it calls the update's before-exit hook on that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/updater/error.h"
#include "platform/updater/settings.h"

namespace kelo::updater {

struct AvailableUpdate;

enum class PackageKind { zip, executable, windows_installer };

// By the leading bytes, in this order: ZIP ("PK\3\4", "PK\5\6", "PK\7\8" or
// "PK00PK\3\4"), executable ("MZ"), Windows Installer (D0 CF 11 E0 A1 B1 1A E1).
[[nodiscard]] std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> package) noexcept;

// A program and its parameters, one per entry.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> parameters;

  // The parameters joined with single blanks (the Windows command-line text).
  [[nodiscard]] std::string parameter_text() const;
  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// A relaunch argument for an executable installer (MSVC C runtime quoting):
// quoted when empty or holding a blank, tab or "/"; n backslashes before a quote
// become 2n + 1; trailing backslashes doubled when quoted.
[[nodiscard]] std::string escape_executable_argument(std::string_view argument);

// A relaunch argument inside the Windows Installer property LAUNCHAPPARGS.
[[nodiscard]] std::string escape_installer_property_argument(std::string_view argument);

// "SYSTEMROOT\System32\msiexec.exe" when the variable is set and valid UTF-8,
// else "msiexec.exe".
[[nodiscard]] std::string msiexec_program(const std::optional<std::string>& system_root);

struct InstallerOptions {
  InstallMode install_mode = InstallMode::passive;
  bool pass_relaunch_arguments = true;
  // The program's own path first; the rest is handed on.
  std::vector<std::string> relaunch_arguments;
  std::vector<std::string> installer_arguments;
};

[[nodiscard]] InstallerCommand executable_installer_command(const std::filesystem::path& installer,
                                                            const InstallerOptions& options);
[[nodiscard]] InstallerCommand windows_installer_command(const std::filesystem::path& package,
                                                         const InstallerOptions& options,
                                                         const std::optional<std::string>& system_root);

// Starts a program; success means it was started, not that it finished.
using StartProgram = std::function<Result<void, UpdaterError>(const InstallerCommand&)>;
// Ends the process with the code; returns only when replaced in tests.
using ExitProcess = std::function<void(int)>;

// Starts `command.program` (an absolute path) with the parameters as its
// arguments through posix_spawn: no shell, no search path.
[[nodiscard]] Result<void, UpdaterError> spawn_program(const InstallerCommand& command);

// Flushes the standard streams and ends the process at once with the code.
[[noreturn]] void exit_process(int code);

struct InstallEnvironment {
  // The user's temporary folder ($TMPDIR, else /tmp).
  std::filesystem::path temp_root;
  // The value of SYSTEMROOT, if any.
  std::optional<std::string> system_root;
  StartProgram start = spawn_program;
  ExitProcess exit = [](int code) { exit_process(code); };
};

[[nodiscard]] Result<InstallEnvironment, UpdaterError> default_install_environment();

// Places the installer in a new private folder under `env.temp_root` named
// "<app>-<version>-updater-XXXXXX", runs the before-exit hook, starts the
// installer and ends the process with exit code 0. Returns an error when any
// step fails, with the folder removed again; returns success only when
// `env.exit` returns.
[[nodiscard]] Result<void, UpdaterError> install_update(const AvailableUpdate& update,
                                                        std::span<const std::uint8_t> package,
                                                        const InstallEnvironment& env);
[[nodiscard]] Result<void, UpdaterError> install_update(const AvailableUpdate& update,
                                                        std::span<const std::uint8_t> package);

}  // namespace kelo::updater
