/*
 * Installs a downloaded update package. install_update detects the package kind from its leading
 * bytes and creates a mode-0700 folder under the temporary root. It then either writes the
 * single-file package there or unpacks a ZIP and picks its installer. Next it runs the update's
 * before-exit hook, builds the command with the rules for that kind, starts it through env.start
 * and calls env.exit. A FolderGuard removes the folder on every early error return and is released
 * only after the start succeeded. Files are created exclusively with mode 0600 and links are not
 * followed; every ZIP name is checked before any file is written.
 */
#include "platform/updater/install.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/base/try.h"
#include "platform/base/unique_fd.h"
#include "platform/updater/release.h"

extern char** environ;

namespace kelo::updater {
namespace {

namespace fs = std::filesystem;

// Gives the text of an errno value through the system category; the error messages below use it.
std::string errno_text(int err) { return std::system_category().message(err); }

// True only when data is at least as long as prefix and begins with it, so shorter data never
// matches.
bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Removes the temporary folder unless the installer was handed over.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path path) : path_(std::move(path)) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  // remove_all's error goes into ec and is ignored, so the destructor never throws.
  ~FolderGuard() {
    if (armed_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  // Called only after the installer started, so the installer still finds its files once this
  // process is gone.
  void keep() noexcept { armed_ = false; }
  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
  bool armed_ = true;
};

// A name part safe for one path component.
std::string component_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  // Examples: "a/b" becomes "a_b", ".." becomes "_..", and an empty text becomes "_", so the
  // result is never empty and never a relative step.
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

Result<fs::path, UpdaterError> make_private_folder(const fs::path& root, const std::string& prefix) {
  // mkdtemp replaces the six trailing X characters in place, so it needs the writable buffer from
  // data(), and pattern then holds the created path.
  std::string pattern = (root / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr)
    return unexpected(make_error(UpdaterErrorKind::temp_folder, pattern + ": " + errno_text(errno)));
  return fs::path(pattern);
}

// Loops because write may write fewer bytes than asked. EINTR retries with the same pointer and
// size; any other error ends with write_failed naming path.
Result<void, UpdaterError> write_all(int fd, const std::uint8_t* data, std::size_t size, const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(make_error(UpdaterErrorKind::write_failed, path.string() + ": " + errno_text(errno)));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<UniqueFd, UpdaterError> create_file(const fs::path& path) {
  // O_EXCL with O_NOFOLLOW makes creation fail if anything, a symlink included, already exists at
  // path; the new file is owner-only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(make_error(UpdaterErrorKind::write_failed, path.string() + ": " + errno_text(errno)));
  return UniqueFd(fd);
}

Result<void, UpdaterError> write_file(const fs::path& path, std::span<const std::uint8_t> data) {
  UniqueFd fd = KELO_TRY(create_file(path));
  KELO_TRY(write_all(fd.get(), data.data(), data.size(), path));
  // The close result is checked too, since close can report a write error after every write call
  // succeeded.
  if (!fd.close())
    return unexpected(make_error(UpdaterErrorKind::write_failed, path.string() + ": " + errno_text(errno)));
  return {};
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which matches the read-only open
  // below.
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

UpdaterError archive_error(std::string message) {
  return make_error(UpdaterErrorKind::invalid_archive, std::move(message));
}

// The entry's path inside the folder, or an error for names that would leave it.
Result<fs::path, UpdaterError> entry_path(std::string_view name) {
  if (name.empty()) return unexpected(make_error(UpdaterErrorKind::unsafe_archive_entry, "empty entry name"));
  if (name.front() == '/')
    return unexpected(make_error(UpdaterErrorKind::unsafe_archive_entry, "absolute entry: " + std::string(name)));
  fs::path out;
  std::string_view rest = name;
  // Splits on '/' and drops empty and "." parts. For example, "a//./b/c" yields a/b/c, and "./"
  // yields an empty path that the caller skips. Any ".." part rejects the whole name, even one
  // that would stay inside.
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..")
      return unexpected(
          make_error(UpdaterErrorKind::unsafe_archive_entry, "entry leaves the folder: " + std::string(name)));
    out /= std::string(part);
  }
  return out;
}

Result<void, UpdaterError> unpack_zip(std::span<const std::uint8_t> package, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the package span directly with freep 0, so package must outlive the archive.
  // Once the open succeeds, the archive owns the source; on failure it is freed by hand below.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return unexpected(archive_error(text));
  }
  // ZIP_CHECKCONS adds libzip's consistency checks when opening, and ZIP_RDONLY forbids changes.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return unexpected(archive_error(text));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // Check every name before writing anything.
  std::vector<std::pair<zip_uint64_t, fs::path>> files;
  std::vector<fs::path> folders;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return unexpected(archive_error(zip_strerror(archive.get())));
    std::string_view name(raw);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For Unix-made entries the upper 16 bits of the external attributes hold st_mode. A type
    // other than regular file or folder, such as a symlink, is refused. A zero type or a non-Unix
    // origin is let through.
    if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      const mode_t type = (attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR)
        return unexpected(
            make_error(UpdaterErrorKind::unsafe_archive_entry, "link or special entry: " + std::string(name)));
    }
    const fs::path path = KELO_TRY(entry_path(name));
    // A name such as "./" reduces to an empty path and is ignored.
    if (path.empty()) continue;
    // A trailing slash in the raw name marks a folder entry; every other entry is written as a
    // file.
    if (name.back() == '/') {
      folders.push_back(path);
    } else {
      files.emplace_back(index, path);
    }
  }

  // Folders are made first. Each file's parent is made again for archives that list no folder
  // entries.
  std::error_code ec;
  for (const auto& rel : folders) {
    fs::create_directories(folder / rel, ec);
    if (ec) return unexpected(archive_error((folder / rel).string() + ": " + ec.message()));
  }
  // One 64 KiB buffer is reused for every entry.
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (const auto& [index, rel] : files) {
    const fs::path target = folder / rel;
    if (rel.has_parent_path()) {
      fs::create_directories(folder / rel.parent_path(), ec);
      if (ec) return unexpected(archive_error(target.string() + ": " + ec.message()));
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return unexpected(archive_error(rel.string() + ": " + zip_strerror(archive.get())));
    // Because create_file uses O_EXCL, two entries with the same path make the second fail with
    // write_failed instead of overwriting the first.
    UniqueFd fd = KELO_TRY(create_file(target));
    while (true) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) return unexpected(archive_error(rel.string() + ": " + zip_file_strerror(entry.get())));
      // zip_fread returns 0 at the entry's end and a negative value on a read error.
      if (n == 0) break;
      KELO_TRY(write_all(fd.get(), buffer.data(), static_cast<std::size_t>(n), target));
    }
    if (!fd.close())
      return unexpected(make_error(UpdaterErrorKind::write_failed, target.string() + ": " + errno_text(errno)));
  }
  return {};
}

// The first regular file at the top of the folder, in name order, whose
// extension is exactly "exe" or "msi".
std::optional<std::pair<fs::path, PackageKind>> find_installer(const fs::path& folder) {
  // Only entries directly in the folder are considered, and symlinks are excluded. Sorting the
  // full paths fixes the choice; for example, "a.msi" wins over "b.exe".
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    if (path.extension() == ".exe") return std::pair{path, PackageKind::executable};
    if (path.extension() == ".msi") return std::pair{path, PackageKind::windows_installer};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackageKind> detect_package_kind(std::span<const std::uint8_t> p) noexcept {
  // An empty or too-short span matches no signature and yields nullopt.
  if (starts_with_bytes(p, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(p, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(p, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(p, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
    return PackageKind::zip;
  if (starts_with_bytes(p, {0x4D, 0x5A})) return PackageKind::executable;
  if (starts_with_bytes(p, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::windows_installer;
  return std::nullopt;
}

// Example: {"/S", "/UPDATE"} gives "/S /UPDATE"; no parameters give an empty text.
std::string InstallerCommand::parameter_text() const {
  std::string out;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (i) out += ' ';
    out += parameters[i];
  }
  return out;
}

std::string escape_executable_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

// Only a blank or a quote triggers escaping. Each quote becomes four quotes, and the whole
// argument is wrapped in doubled quotes, so a b becomes ""a b"". For a text starting with '-' that
// has '=', only the value is wrapped: -k=a b becomes -k=""a b"".
std::string escape_installer_property_argument(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  if (escaped.starts_with('-')) {
    if (auto eq = escaped.find('='); eq != std::string::npos)
      return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string msiexec_program(const std::optional<std::string>& system_root) {
  if (system_root && g_utf8_validate_len(system_root->data(), system_root->size(), nullptr))
    return *system_root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

// Parameter order: the mode switch (none for basic_ui), then /UPDATE. For relaunch, /R (except in
// basic_ui), /ARGS and each escaped relaunch argument follow. The unescaped installer arguments
// come last. Example: quiet with relaunch {"app", "-x"} gives /S /UPDATE /R /ARGS -x.
InstallerCommand executable_installer_command(const fs::path& installer, const InstallerOptions& options) {
  InstallerCommand command{installer.string(), {}};
  auto& p = command.parameters;
  switch (options.install_mode) {
    case InstallMode::basic_ui:
      break;
    case InstallMode::quiet:
      p.emplace_back("/S");
      break;
    case InstallMode::passive:
      p.emplace_back("/P");
      break;
  }
  p.emplace_back("/UPDATE");
  if (options.pass_relaunch_arguments) {
    if (options.install_mode != InstallMode::basic_ui) p.emplace_back("/R");
    p.emplace_back("/ARGS");
    // Index 0, the program's own path, is skipped.
    for (std::size_t i = 1; i < options.relaunch_arguments.size(); ++i)
      p.push_back(escape_executable_argument(options.relaunch_arguments[i]));
  }
  p.insert(p.end(), options.installer_arguments.begin(), options.installer_arguments.end());
  return command;
}

// Unlike the executable form, installer arguments come before the relaunch properties, and the
// package path is always quoted. Example: relaunch {"app", "a b"} ends with AUTOLAUNCHAPP=True
// LAUNCHAPPARGS="""a b""", while {"app"} alone gives LAUNCHAPPARGS="".
InstallerCommand windows_installer_command(const fs::path& package, const InstallerOptions& options,
                                           const std::optional<std::string>& system_root) {
  InstallerCommand command{msiexec_program(system_root), {}};
  auto& p = command.parameters;
  p.emplace_back("/i");
  std::string quoted(1, '"');
  quoted += package.string();
  quoted += '"';
  p.push_back(std::move(quoted));
  switch (options.install_mode) {
    case InstallMode::basic_ui:
      p.emplace_back("/qb+");
      break;
    case InstallMode::quiet:
      p.emplace_back("/quiet");
      break;
    case InstallMode::passive:
      p.emplace_back("/passive");
      break;
  }
  p.emplace_back("/promptrestart");
  p.insert(p.end(), options.installer_arguments.begin(), options.installer_arguments.end());
  if (options.pass_relaunch_arguments) {
    p.emplace_back("AUTOLAUNCHAPP=True");
    std::string args = "LAUNCHAPPARGS=\"";
    for (std::size_t i = 1; i < options.relaunch_arguments.size(); ++i) {
      if (i > 1) args += ' ';
      args += escape_installer_property_argument(options.relaunch_arguments[i]);
    }
    args += '"';
    p.push_back(std::move(args));
  }
  return command;
}

Result<void, UpdaterError> spawn_program(const InstallerCommand& command) {
  // Only an absolute path: no search path and no lookup in the working folder.
  if (!fs::path(command.program).is_absolute())
    return unexpected(make_error(UpdaterErrorKind::installer_start, "not an absolute path: " + command.program));
  std::vector<char*> argv;
  std::string program = command.program;
  std::vector<std::string> params = command.parameters;
  argv.push_back(program.data());
  for (auto& p : params) argv.push_back(p.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The strings are copied because argv needs non-const char pointers; argv ends with a null, and
  // the child inherits environ. posix_spawn returns the error number instead of setting errno,
  // hence errno_text(rc).
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return unexpected(make_error(UpdaterErrorKind::installer_start, program + ": " + errno_text(rc)));
  return {};
}

void exit_process(int code) {
  // _Exit runs no atexit handlers or destructors and does not flush stdio, so every output stream
  // is flushed first.
  std::fflush(nullptr);
  std::_Exit(code);
}

Result<InstallEnvironment, UpdaterError> default_install_environment() {
  InstallEnvironment env;
  std::error_code ec;
  env.temp_root = fs::temp_directory_path(ec);
  if (ec) return unexpected(make_error(UpdaterErrorKind::temp_folder, "no temporary folder: " + ec.message()));
  if (const char* root = std::getenv("SYSTEMROOT")) env.system_root = std::string(root);
  return env;
}

// Uses the real environment; a missing temporary folder fails before anything is created.
Result<void, UpdaterError> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> package) {
  const InstallEnvironment env = KELO_TRY(default_install_environment());
  return install_update(update, package, env);
}

Result<void, UpdaterError> install_update(const AvailableUpdate& update, std::span<const std::uint8_t> package,
                                          const InstallEnvironment& env) {
  // 1. Place the installer; an unknown kind fails before anything is written.
  const auto kind = detect_package_kind(package);
  if (!kind) return unexpected(make_error(UpdaterErrorKind::unknown_package_kind, "unknown package kind"));

  // Both parts pass through component_text, so the folder name stays one path component. Example:
  // app "My/App" with version "1.2.0" gives the stem "My_App-1.2.0".
  const std::string stem = component_text(update.app_name) + "-" + component_text(update.version);
  // From here on, every early return removes the folder through the guard.
  FolderGuard folder(KELO_TRY(make_private_folder(env.temp_root, stem + "-updater-")));

  fs::path installer;
  PackageKind installer_kind = *kind;
  if (*kind == PackageKind::zip) {
    KELO_TRY(unpack_zip(package, folder.path()));
    auto found = find_installer(folder.path());
    if (!found) return unexpected(make_error(UpdaterErrorKind::no_installer_in_archive, "no .exe or .msi entry"));
    std::tie(installer, installer_kind) = *found;
  } else {
    // The name comes from the stem and the kind, for example "My_App-1.2.0-installer.exe".
    installer = folder.path() / (stem + "-installer" + (*kind == PackageKind::executable ? ".exe" : ".msi"));
    KELO_TRY(write_file(installer, package));
  }
  // Only an executable gets execute permission, owner-only; a Windows Installer package is run
  // through msiexec instead.
  if (installer_kind == PackageKind::executable && ::chmod(installer.c_str(), 0700) != 0)
    return unexpected(make_error(UpdaterErrorKind::write_failed, installer.string() + ": " + errno_text(errno)));

  // 2. The application's clean-up before the process ends.
  if (update.before_exit_hook && *update.before_exit_hook) (*update.before_exit_hook)();

  // 3. The program and its parameters.
  const InstallerOptions options{update.updater_settings.install_mode(), update.pass_relaunch_arguments,
                                 update.relaunch_arguments, update.installer_arguments};
  const InstallerCommand command = installer_kind == PackageKind::executable
                                       ? executable_installer_command(installer, options)
                                       : windows_installer_command(installer, options, env.system_root);

  // 4. Start it and end the process; the folder stays for the installer.
  KELO_TRY(env.start(command));
  // Released before exit, so the folder also survives when a replaced exit returns and the guard
  // is destroyed normally.
  folder.keep();
  env.exit(0);
  return {};
}

}  // namespace kelo::updater
