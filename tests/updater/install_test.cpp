/*
 * Checks the updater's install step at four levels: recognising a package by its leading bytes,
 * the two argument-escaping rules, building installer commands, and install_update end to end. The
 * Install fixture replaces env_.start and env_.exit with recorders that append to events_ and keep
 * the command, so tests can check the order hook, start, exit without running anything.
 * InstallStartsProgram puts the real spawn_program back. ZIP packages are built at run time with
 * libzip through make_zip. Failure cases also check that nothing stays under the temporary root or
 * elsewhere in the test folder.
 */
#include "platform/updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/updater/release.h"
#include "tests/updater/test_files.h"

namespace kelo::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each int is cast to uint8_t, so any value above 255 would wrap modulo 256. This form carries
// byte tables that contain zero or high bytes.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One member of an archive for make_zip.
struct ZipEntry {
  std::string name;  // a trailing "/" makes a folder entry
  std::string content;
  // Stored in the upper 16 bits of the external attributes with ZIP_OPSYS_UNIX. When unset, libzip
  // keeps its default attributes.
  std::optional<std::uint32_t> unix_mode;  // st_mode with the file type bits
};

// A ZIP archive made with libzip.
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  // zip_open works on a path, so the archive is written to a file in this folder and its bytes are
  // read back while dir is still alive.
  TempDir dir;
  const fs::path path = dir.path() / "a.zip";
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
  // void. On failure the empty result is later rejected as an unknown package kind.
  EXPECT_NE(archive, nullptr);
  if (!archive) return {};
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    // A name ending in "/" becomes a folder entry, and its content is ignored.
    if (e.name.ends_with('/')) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0, libzip reads e.content's memory later, at zip_close. This works because
      // `entries` outlives the close.
      zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A source that was not added is not owned by the archive, so it is freed here. Added
      // sources belong to the archive.
      if (index < 0) zip_source_free(source);
    }
    // Reports libzip's error text for a failed entry and carries on with the rest.
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
    // Unix zips keep st_mode in the high half: S_IFLNK | 0777 = 0120777 becomes 0120777 << 16.
    // This is how the symlink case marks its entry.
    if (index >= 0 && e.unix_mode)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *e.unix_mode << 16);
  }
  // The archive is only written out when it is closed, so the file is complete only after this
  // call.
  EXPECT_EQ(zip_close(archive), 0);
  return testing::read_file(path);
}

// Starts with "MZ", which the kind table maps to an executable.
const std::vector<std::uint8_t> exe_package = bytes("MZ\x90\x00 pretend executable");
// Leading bytes equal to the "msi" row's expected windows_installer signature, followed by a short
// tail.
const std::vector<std::uint8_t> msi_package = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 1, 2, 3});

// PrintTo prints only the name, so a failing row is identified by its name instead of a dump of
// its bytes.
struct KindCase {
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<std::uint8_t> package;
  // nullopt means the package is not recognised.
  std::optional<PackageKind> kind;
};

class PackageKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PackageKinds, ByLeadingBytes) {
  EXPECT_EQ(detect_package_kind(GetParam().package), GetParam().kind) << GetParam().name;
}

// Recognition needs the whole leading signature: the three-byte, seven-byte and pk00_short rows,
// each one byte short of an accepted row, give nullopt. "mz" shows the match is case-sensitive.
// The naming lambda turns each row's name into its test name, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageKinds,
    ::testing::Values(KindCase{"zip_local_header", bytes({0x50, 0x4B, 0x03, 0x04}), PackageKind::zip},
                      KindCase{"zip_empty_archive", bytes({0x50, 0x4B, 0x05, 0x06, 0}), PackageKind::zip},
                      KindCase{"zip_spanned", bytes({0x50, 0x4B, 0x07, 0x08}), PackageKind::zip},
                      KindCase{"zip_pk00", bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), PackageKind::zip},
                      KindCase{"pk00_short", bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}), std::nullopt},
                      KindCase{"zip_three_bytes", bytes({0x50, 0x4B, 0x03}), std::nullopt},
                      KindCase{"exe", bytes("MZ"), PackageKind::executable},
                      KindCase{"exe_lower_case", bytes("mz"), std::nullopt},
                      KindCase{"msi", msi_package, PackageKind::windows_installer},
                      KindCase{"msi_seven_bytes", bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
                      KindCase{"one_byte", bytes("M"), std::nullopt}, KindCase{"empty", {}, std::nullopt},
                      KindCase{"elf",
                               bytes("\x7f"
                                     "ELF"),
                               std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One argument and the text each escaper must produce for it.
struct EscapeCase {
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* argument;
  const char* executable;  // rule for an executable installer
  const char* property;    // rule inside LAUNCHAPPARGS
};

class RelaunchArgumentEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RelaunchArgumentEscapes, BothRules) {
  const auto& c = GetParam();
  EXPECT_EQ(escape_executable_argument(c.argument), c.executable) << c.name;
  EXPECT_EQ(escape_installer_property_argument(c.argument), c.property) << c.name;
}

// Executable rule: enclose the argument in quotes only for an empty value, blank, tab or slash.
// Otherwise, backslash-escape each quote and double the backslashes in front of it, as in a\\"b
// becoming a\\\\\"b. Inside quotes, a trailing backslash is doubled. Property rule: build the
// argument with doubled quotes instead, then double every quote again to fit inside LAUNCHAPPARGS.
// So say "hi" goes to "say ""hi""" and then to ""say """"hi"""""". A leading dash with "=" quotes
// only the part after the first "=".
INSTANTIATE_TEST_SUITE_P(
    Table, RelaunchArgumentEscapes,
    ::testing::Values(EscapeCase{"plain", "--flag", "--flag", "--flag"}, EscapeCase{"empty", "", R"("")", R"("""")"},
                      EscapeCase{"blank", "a b", R"("a b")", R"(""a b"")"},
                      EscapeCase{"tab", "a\tb", "\"a\tb\"", "a\tb"}, EscapeCase{"slash", "/x", R"("/x")", "/x"},
                      EscapeCase{"trailing_backslash_with_blank", R"(C:\My Dir\)", R"("C:\My Dir\\")",
                                 R"(""C:\My Dir\"")"},
                      EscapeCase{"trailing_backslash_plain", R"(C:\dir\)", R"(C:\dir\)", R"(C:\dir\)"},
                      EscapeCase{"quote_not_enclosed", R"(a"b)", R"(a\"b)", R"(""a""""b"")"},
                      EscapeCase{"backslashes_before_quote", R"(a\\"b)", R"(a\\\\\"b)", R"(""a\\""""b"")"},
                      EscapeCase{"quote_enclosed", R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
                      EscapeCase{"dash_name_value", "--path=a b", R"("--path=a b")", R"(--path=""a b"")"},
                      EscapeCase{"dash_first_equals_only", "-k=v=w x", R"("-k=v=w x")", R"(-k=""v=w x"")"},
                      EscapeCase{"equals_without_dash", "k=a b", R"("k=a b")", R"(""k=a b"")"},
                      EscapeCase{"dash_without_equals", "-a b", R"("-a b")", R"(""-a b"")"},
                      EscapeCase{"dash_equals_quote", R"(-k="v")", R"(-k=\"v\")", R"(-k=""""""v"""""")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The options rows read as mode, a relaunch switch, the recorded arguments (the first is the
// program path) and extra installer arguments.
struct CommandCase {
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  PackageKind kind;
  InstallerOptions options;
  // A value that is absent or not UTF-8 gives the bare "msiexec.exe".
  std::optional<std::string> system_root;
  std::string program;
  std::string parameters;
};

class InstallerCommands : public ::testing::TestWithParam<CommandCase> {};

// Only kind chooses the builder, and system_root reaches only the Windows Installer one.
TEST_P(InstallerCommands, ProgramAndParameters) {
  const auto& c = GetParam();
  const fs::path file =
      c.kind == PackageKind::executable ? "/tmp/K/Kelo-1.0.0-installer.exe" : "/tmp/K/Kelo-1.0.0-installer.msi";
  const InstallerCommand command = c.kind == PackageKind::executable
                                       ? executable_installer_command(file, c.options)
                                       : windows_installer_command(file, c.options, c.system_root);
  EXPECT_EQ(command.program, c.program) << c.name;
  EXPECT_EQ(command.parameter_text(), c.parameters) << c.name;
}

// Holds just the program path, which commands never pass on, so "/ARGS" is followed by nothing.
const std::vector<std::string> own_path{R"(C:\Program Files\Kelo\Kelo.exe)"};
const std::vector<std::string> with_args{R"(C:\Program Files\Kelo\Kelo.exe)", "--flag", "a b"};

// Executable: passive gives /P, quiet gives /S and basic_ui gives no switch. "/UPDATE" is always
// present. Relaunching adds "/ARGS" with the escaped arguments after the first, and "/R" too
// unless the mode is basic_ui. Extra arguments come last, unescaped. Windows Installer: the
// program is system_root\System32\msiexec.exe, the package path is quoted, the modes map to
// /passive, /quiet and /qb+, and /promptrestart is always present. Extra arguments come before
// AUTOLAUNCHAPP. LAUNCHAPPARGS holds the arguments joined under the property rule.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerCommands,
    ::testing::Values(
        CommandCase{"exe_this_program",
                    PackageKind::executable,
                    {InstallMode::passive, true, own_path, {}},
                    std::nullopt,
                    "/tmp/K/Kelo-1.0.0-installer.exe",
                    "/P /UPDATE /R /ARGS"},
        CommandCase{"exe_quiet_args",
                    PackageKind::executable,
                    {InstallMode::quiet, true, with_args, {"/D=x", "y"}},
                    std::nullopt,
                    "/tmp/K/Kelo-1.0.0-installer.exe",
                    R"(/S /UPDATE /R /ARGS --flag "a b" /D=x y)"},
        CommandCase{"exe_basic_ui",
                    PackageKind::executable,
                    {InstallMode::basic_ui, true, with_args, {}},
                    std::nullopt,
                    "/tmp/K/Kelo-1.0.0-installer.exe",
                    R"(/UPDATE /ARGS --flag "a b")"},
        CommandCase{"exe_no_relaunch",
                    PackageKind::executable,
                    {InstallMode::passive, false, with_args, {"z"}},
                    std::nullopt,
                    "/tmp/K/Kelo-1.0.0-installer.exe",
                    "/P /UPDATE z"},
        CommandCase{"exe_no_arguments_recorded",
                    PackageKind::executable,
                    {InstallMode::passive, true, {}, {}},
                    std::nullopt,
                    "/tmp/K/Kelo-1.0.0-installer.exe",
                    "/P /UPDATE /R /ARGS"},
        CommandCase{
            "msi_this_program",
            PackageKind::windows_installer,
            {InstallMode::passive, true, own_path, {}},
            std::string(R"(C:\Windows)"),
            R"(C:\Windows\System32\msiexec.exe)",
            R"(/i "/tmp/K/Kelo-1.0.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        CommandCase{
            "msi_systemroot_unset",
            PackageKind::windows_installer,
            {InstallMode::passive, true, own_path, {}},
            std::nullopt,
            "msiexec.exe",
            R"(/i "/tmp/K/Kelo-1.0.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
        CommandCase{"msi_systemroot_not_utf8",
                    PackageKind::windows_installer,
                    {InstallMode::quiet, false, {}, {}},
                    std::string("C:\\\xff"),
                    "msiexec.exe",
                    R"(/i "/tmp/K/Kelo-1.0.0-installer.msi" /quiet /promptrestart)"},
        CommandCase{
            "msi_basic_ui_args",
            PackageKind::windows_installer,
            {InstallMode::basic_ui, true, with_args, {"P=1"}},
            std::string(R"(D:\W)"),
            R"(D:\W\System32\msiexec.exe)",
            R"(/i "/tmp/K/Kelo-1.0.0-installer.msi" /qb+ /promptrestart P=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="--flag ""a b""")"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// By default the only relaunch argument is the program path, so "/ARGS" gets nothing after it.
// Passive mode shows as /P or /passive.
AvailableUpdate update_for(std::vector<std::string> relaunch = {"/opt/kelo/kelo"}) {
  AvailableUpdate u;
  u.version = "1.2.3";
  u.app_name = "Kelo";
  u.relaunch_arguments = std::move(relaunch);
  u.updater_settings.windows = WindowsSettings{{}, InstallMode::passive};
  return u;
}

// install_update with the start and the exit replaced by recorders.
class Install : public ::testing::Test {
 protected:
  // temp_root is a "tmp" subfolder, so under_root sees only what install made and outside_root
  // catches anything written beside it. system_root starts unset, so Windows Installer packages
  // give the bare "msiexec.exe" unless a test sets it.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = dir_.path() / "tmp";
    fs::create_directory(root_);
    env_.temp_root = root_;
    env_.system_root = std::nullopt;
    // Logs, keeps the command and fails on request, so no program ever runs here.
    env_.start = [this](const InstallerCommand& command) -> Result<void, UpdaterError> {
      events_.push_back("start");
      started_ = command;
      if (fail_start_) return unexpected(make_error(UpdaterErrorKind::installer_start, "refused"));
      return {};
    };
    // Only records the exit code, so the test process keeps running.
    env_.exit = [this](int code) { events_.push_back("exit " + std::to_string(code)); };
  }

  // The hook logs "hook", so events_ shows where it ran relative to start and exit. u is taken by
  // value, so the caller's update is left unchanged.
  Result<void, UpdaterError> install(const std::vector<std::uint8_t>& package, AvailableUpdate u = update_for()) {
    u.before_exit_hook = BeforeExitHook([this] { events_.push_back("hook"); });
    return install_update(u, package, env_);
  }

  // Lists every path below root_, excluding root_ itself.
  std::vector<fs::path> under_root() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(e.path());
    return out;
  }
  // Everything in the test folder but the temporary root itself.
  std::vector<fs::path> outside_root() const {
    std::vector<fs::path> out;
    // root_ and everything under it share root_'s path as a prefix and are skipped.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (!e.path().string().starts_with(root_.string())) out.push_back(e.path());
    return out;
  }
  // install is expected to make exactly one folder in root_. Returning an empty path after a
  // failed check lets later checks fail instead of indexing an empty vector.
  fs::path only_folder() const {
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(root_)) top.push_back(e.path());
    EXPECT_EQ(top.size(), 1u);
    return top.empty() ? fs::path() : top[0];
  }

  TempDir dir_;
  fs::path root_;
  InstallEnvironment env_;
  std::vector<std::string> events_;
  std::optional<InstallerCommand> started_;
  bool fail_start_ = false;
};

// Keeps the permission bits only: a folder created as 0700 reads 0700, not 040700. If stat fails,
// st stays zeroed and the result is 0.
std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The folder is named "Kelo-1.2.3-updater-" plus a non-empty suffix. The folder and the installer
// are both mode 0700. Parameters are separate items: the program path is dropped and "a b" arrives
// already quoted by the executable rule.
TEST_F(Install, ExecutableIsWrittenAndStarted) {
  auto r = install(exe_package, update_for({"/opt/kelo/kelo", "a b"}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(events_, (std::vector<std::string>{"hook", "start", "exit 0"}));
  const fs::path folder = only_folder();
  EXPECT_TRUE(folder.filename().string().starts_with("Kelo-1.2.3-updater-")) << folder;
  EXPECT_GT(folder.filename().string().size(), std::string("Kelo-1.2.3-updater-").size());
  EXPECT_EQ(mode_of(folder), 0700u);
  const fs::path file = folder / "Kelo-1.2.3-installer.exe";
  EXPECT_EQ(testing::read_file(file), exe_package);
  EXPECT_EQ(mode_of(file), 0700u);
  ASSERT_TRUE(started_.has_value());
  EXPECT_EQ(started_->program, file.string());
  EXPECT_EQ(started_->parameters, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "\"a b\""}));
}

// The quotes around the package path are part of that parameter item itself.
TEST_F(Install, WindowsInstallerGoesThroughMsiexec) {
  env_.system_root = R"(C:\Windows)";
  ASSERT_TRUE(install(msi_package).has_value());
  const fs::path file = only_folder() / "Kelo-1.2.3-installer.msi";
  EXPECT_EQ(testing::read_file(file), msi_package);
  ASSERT_TRUE(started_.has_value());
  EXPECT_EQ(started_->program, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(started_->parameters,
            (std::vector<std::string>{"/i", "\"" + file.string() + "\"", "/passive", "/promptrestart",
                                      "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"\""}));
}

// z-setup.exe is added before b-setup.msi, yet the .msi is started, so archive order does not
// decide. sub/a.exe is unpacked but not chosen, matching zip_installer_only_nested.
TEST_F(Install, ZipUsesFirstInstallerOfTheListing) {
  auto zip = make_zip({{"readme.txt", "r", {}},
                       {"z-setup.exe", "MZ z", {}},
                       {"b-setup.msi", "msi", {}},
                       {"sub/", "", {}},
                       {"sub/a.exe", "MZ nested", {}}});
  ASSERT_TRUE(install(zip).has_value());
  const fs::path folder = only_folder();
  EXPECT_EQ(testing::read_text(folder / "sub" / "a.exe"), "MZ nested");
  ASSERT_TRUE(started_.has_value());
  EXPECT_EQ(started_->program, "msiexec.exe");  // b-setup.msi comes first; SYSTEMROOT unset
  EXPECT_EQ(started_->parameters[1], "\"" + (folder / "b-setup.msi").string() + "\"");
}

// The entry has no Unix mode, yet the extracted installer ends up 0700.
TEST_F(Install, ZipWithExecutable) {
  ASSERT_TRUE(install(make_zip({{"setup.exe", "MZ", {}}})).has_value());
  ASSERT_TRUE(started_.has_value());
  EXPECT_EQ(started_->program, (only_folder() / "setup.exe").string());
  EXPECT_EQ(mode_of(started_->program), 0700u);
  EXPECT_EQ(started_->parameter_text(), "/P /UPDATE /R /ARGS");
}

// package is a function so that make_zip, with its checks and temporary folder, runs inside the
// test body and not when the table is built.
struct FailureCase {
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::function<std::vector<std::uint8_t>()> package;
  UpdaterErrorKind kind;
};

class InstallFails : public Install, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallFails, LeavesNothingBehind) {
  const auto& c = GetParam();
  auto r = install(c.package());
  ASSERT_FALSE(r.has_value()) << c.name;
  EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
  // gtest streams the message only when the check fails, so front() only runs on a non-empty list.
  EXPECT_TRUE(under_root().empty()) << c.name << ": " << under_root().front();
  EXPECT_TRUE(outside_root().empty()) << c.name << ": " << outside_root().front();
  EXPECT_TRUE(events_.empty()) << c.name << ": the hook or the start ran";
}

// SETUP.EXE, a nested-only installer, a folder named setup.exe/ and a bare ".exe" find no
// installer. Parent, absolute and symlink entries are refused even next to a usable installer.
// Bytes that are detected as ZIP but are not an archive, or are cut short, are invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallFails,
    ::testing::Values(FailureCase{"empty_package", [] { return std::vector<std::uint8_t>{}; },
                                  UpdaterErrorKind::unknown_package_kind},
                      FailureCase{"unknown_kind", [] { return bytes("#!/bin/sh\n"); },
                                  UpdaterErrorKind::unknown_package_kind},
                      FailureCase{"zip_capital_extension",
                                  [] {
                                    return make_zip({{"SETUP.EXE", "MZ", {}}});
                                  },
                                  UpdaterErrorKind::no_installer_in_archive},
                      FailureCase{"zip_installer_only_nested",
                                  [] {
                                    return make_zip({{"sub/setup.exe", "MZ", {}}});
                                  },
                                  UpdaterErrorKind::no_installer_in_archive},
                      FailureCase{"zip_folder_named_exe",
                                  [] {
                                    return make_zip({{"setup.exe/", "", {}}});
                                  },
                                  UpdaterErrorKind::no_installer_in_archive},
                      FailureCase{"zip_dot_exe_only",
                                  [] {
                                    return make_zip({{".exe", "MZ", {}}});
                                  },
                                  UpdaterErrorKind::no_installer_in_archive},
                      FailureCase{"zip_parent",
                                  [] {
                                    // setup.exe alone would install, but the single "../x" entry
                                    // fails the whole package.
                                    return make_zip({{"setup.exe", "MZ", {}}, {"../x", "escaped", {}}});
                                  },
                                  UpdaterErrorKind::unsafe_archive_entry},
                      FailureCase{"zip_deep_parent",
                                  [] {
                                    // Traced from the archive root: a, then .. back to the root,
                                    // then .. one level above it, then .. two above.
                                    return make_zip({{"a/../../../x", "escaped", {}}});
                                  },
                                  UpdaterErrorKind::unsafe_archive_entry},
                      FailureCase{"zip_absolute",
                                  [] {
                                    return make_zip({{"/tmp/kelo-absolute-x", "escaped", {}}});
                                  },
                                  UpdaterErrorKind::unsafe_archive_entry},
                      FailureCase{"zip_symlink",
                                  [] {
                                    // The unix_mode marks the entry as a symlink whose target is
                                    // the content, "/etc".
                                    return make_zip({{"link", "/etc", S_IFLNK | 0777}, {"setup.exe", "MZ", {}}});
                                  },
                                  UpdaterErrorKind::unsafe_archive_entry},
                      FailureCase{"zip_duplicate_entry",
                                  [] {
                                    // "./setup.exe" names the same file as "setup.exe", so the
                                    // second write fails instead of replacing the first.
                                    return make_zip({{"setup.exe", "MZ", {}}, {"./setup.exe", "MZ", {}}});
                                  },
                                  UpdaterErrorKind::write_failed},
                      FailureCase{"zip_corrupt", [] { return bytes("PK\x03\x04 not really an archive"); },
                                  UpdaterErrorKind::invalid_archive},
                      FailureCase{"zip_truncated",
                                  [] {
                                    // 5000 bytes make the archive long enough that halving it cuts
                                    // away its end, where the ZIP format keeps the central
                                    // directory.
                                    auto zip = make_zip({{"setup.exe", std::string(5000, 'M'), {}}});
                                    zip.resize(zip.size() / 2);
                                    return zip;
                                  },
                                  UpdaterErrorKind::invalid_archive}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Besides returning an error, install never creates the file at that absolute path.
TEST_F(Install, AbsoluteEntryWritesNothingThere) {
  ASSERT_FALSE(install(make_zip({{"/tmp/kelo-absolute-x", "escaped", {}}})).has_value());
  EXPECT_FALSE(fs::exists("/tmp/kelo-absolute-x"));
}

// The hook has already run when start fails, no exit follows, and the unpacked folder is still
// removed.
TEST_F(Install, FailedStartRemovesTheFolderAfterTheHook) {
  fail_start_ = true;
  auto r = install(exe_package);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::installer_start);
  EXPECT_EQ(events_, (std::vector<std::string>{"hook", "start"}));
  EXPECT_TRUE(under_root().empty());
}

// A missing temporary root fails before the hook, with temp_folder.
TEST_F(Install, MissingTemporaryFolder) {
  env_.temp_root = dir_.path() / "absent";
  auto r = install(exe_package);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::temp_folder);
  EXPECT_TRUE(events_.empty());
}

// The real start: posix_spawn of the unpacked installer.
class InstallStartsProgram : public Install {
 protected:
  // Only start becomes real; exit stays a recorder, so the test process survives.
  void SetUp() override {
    Install::SetUp();
    env_.start = [this](const InstallerCommand& command) {
      events_.push_back("start");
      return spawn_program(command);
    };
  }
};

// The installer is a shell script that prints each argv entry on its own line. Writing to ".part"
// and then renaming means the polling loop never reads a half-written file.
TEST_F(InstallStartsProgram, InstallerReceivesItsArguments) {
  const fs::path out = dir_.path() / "args.txt";
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".part'\nmv '" + out.string() +
                             ".part' '" + out.string() + "'\n";
  auto r = install(make_zip({{"install.exe", script, {}}}), update_for({"/opt/kelo/kelo", "--flag", "a b", "q\"x"}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(events_, (std::vector<std::string>{"hook", "start", "exit 0"}));
  // spawn returns without waiting for the script, so this polls for up to 200 × 50 ms = 10 s.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Each parameter arrives as one argv entry, exactly as escaped: "a b" keeps its quotes and q"x
  // arrives as q\"x, since no command-line parsing undoes the escaping here.
  EXPECT_EQ(testing::read_text(out), "/P\n/UPDATE\n/R\n/ARGS\n--flag\n\"a b\"\nq\\\"x\n");
}

// The spawn fails, so the error comes after the hook and the unpacked folder is removed.
TEST_F(InstallStartsProgram, NotRunnableIsAnErrorAndLeavesNothing) {
  auto r = install(exe_package);  // "MZ" bytes are no program here
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::installer_start);
  EXPECT_EQ(events_, (std::vector<std::string>{"hook", "start"}));
  EXPECT_TRUE(under_root().empty());
}

TEST_F(InstallStartsProgram, RelativeProgramIsNotLookedUp) {
  // SYSTEMROOT unset gives "msiexec.exe": never searched for in PATH or the working folder.
  auto r = install(msi_package);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::installer_start);
  // As with any failed start, the folder created for the package is gone.
  EXPECT_TRUE(under_root().empty());
}

}  // namespace
}  // namespace kelo::updater
