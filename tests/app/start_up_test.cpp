// Start-up: the paths that end it with status 101, the setup step's menu and
// connection window, and the end of the program on a close request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "kelo/build_config.h"
#include "platform/core/fatal.h"
#include "src/app/desktop_state.h"
#include "src/app/program.h"
#include "src/app/setup.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using shell::MenuEntry;
using testing::TestBackend;

// One failing start-up path. start runs in a death-test child, which must exit with status 101 and
// write text matching diagnostic to standard error.
struct StartUpFailure {
  const char* name;
  std::function<void()> start;
  const char* diagnostic;  // regular expression for standard error
};

TEST(StartUpDeathTest, FailuresEndTheProcessWith101AndADiagnostic) {
  // The threadsafe style starts the child by running the test binary again, rather than forking a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child replays the test body, so it also points its configuration folder away from the real
  // one before run_program.
  test::use_private_config_folder();
  const StartUpFailure cases[] = {
      {"setup step fails",
       [] {
         ProgramHooks hooks;
         // The setup hook fails with its own message; the diagnostic expects that message after
         // the set-up prefix.
         hooks.setup = [](shell::ShellHandle) -> shell::ShellResult<void> {
           return unexpected(shell::ShellError{"the menu bar is gone"});
         };
         (void)run_program(test::test_backend_factory(nullptr), hooks);
       },
       "failed to set up the application: the menu bar is gone"},
      {"connection window cannot be created",
       [] {
         (void)run_program(test::test_backend_factory(nullptr, [](TestBackend& b) { b.fail_window_creation(true); }));
       },
       "failed to set up the application: .*connection.*could not be created"},
      {"manifest builder stops",
       [] {
         ProgramHooks hooks;
         // shell::fatal ends the process inside the manifest builder; the pattern's (.|\n)* lets
         // any output, across lines, come between its message and the manifest error.
         hooks.build_manifest = []() -> shell::AppManifest { shell::fatal("the version does not parse"); };
         (void)run_program(test::test_backend_factory(nullptr), hooks);
       },
       "the version does not parse(.|\n)*creating the application manifest failed"},
      {"backend cannot be made",
       [] {
         (void)run_program([]() -> kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> {
           // A factory error is printed after the could-not-start prefix.
           return unexpected(std::string("cannot open display"));
         });
       },
       "Kelo Desktop could not start: cannot open display"},
      {"application cannot be built",
       [] {
         (void)run_program([]() -> kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> {
           // A factory that succeeds but returns a null backend must fail too, with its own
           // message.
           return std::unique_ptr<shell::NativeBackend>();
         });
       },
       "Kelo Desktop could not start: no native backend"},
  };
  for (const auto& c : cases) {
    // Each case gets its own child process, and its name labels any failure.
    EXPECT_EXIT(c.start(), ::testing::ExitedWithCode(101), c.diagnostic) << c.name;
  }
}

TEST(StartUpDeathTest, ASecondStartHandsOverAndEndsWith0BeforeSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::use_private_config_folder();
  // Setup would exit with 3, and a run_program that returned would reach exit 4, so status 0 can
  // only come from the hand-over ending the process.
  EXPECT_EXIT(
      {
        ProgramHooks hooks;
        // Reaching the setup step would end with another status.
        hooks.setup = [](shell::ShellHandle) -> shell::ShellResult<void> { std::_Exit(3); };
        (void)run_program(test::test_backend_factory(nullptr, [](TestBackend& b) { b.set_second_instance(true, 0); }),
                          hooks);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Sets a configuration folder of its own for one test and puts the old one back.
class ConfigFolder {
 public:
  // Saves the current value of XDG_CONFIG_HOME, then points it at a new folder under the temporary
  // directory.
  ConfigFolder() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-window-state-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
    setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
  }
  // Restores the saved value, or unsets the variable if it was unset; the folder is left on disk.
  ~ConfigFolder() {
    if (old_) {
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  ConfigFolder(const ConfigFolder&) = delete;
  ConfigFolder& operator=(const ConfigFolder&) = delete;

 private:
  // Empty when XDG_CONFIG_HOME was unset before the constructor ran.
  std::optional<std::string> old_;
  std::string path_;
};

TEST(StartUp, OnlyTheWorkspaceWindowGetsItsSizeAndPlaceBack) {
  test::use_private_config_folder();
  // A fresh folder, so the second program reads only what the first one saved.
  ConfigFolder folder;
  {
    test::TestProgram first;
    first.open_workspace();
    // The workspace is reported twice; the second, maximized report is the one the second program
    // must restore.
    first.backend().report_geometry("workspace", {shell::WindowPosition{40, 30}, shell::WindowSize{1000, 700}});
    // Maximized: the backend reports the place and size it returns to.
    first.backend().report_geometry("workspace", {shell::WindowPosition{40, 30}, shell::WindowSize{1000, 700}, true});
    // The connection window's geometry is reported as well, so the test can show that it is not
    // restored.
    first.backend().report_geometry("connection", {shell::WindowPosition{5, 6}, shell::WindowSize{800, 600}});
    // The saved geometry comes from this clean-up, before the first program is destroyed at the
    // end of the block.
    shell::clean_up_before_exit(first.handle());
  }
  test::TestProgram second;
  // Checked before open_workspace: the connection window already exists from setup.
  EXPECT_FALSE(second.window("connection")->spec.restore.has_value());
  second.open_workspace();
  const auto& restore = second.window("workspace")->spec.restore;
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->position, (shell::WindowPosition{40, 30}));
  EXPECT_EQ(restore->size, (shell::WindowSize{1000, 700}));
  EXPECT_TRUE(restore->maximized);
  // The connection window still opens at its own size, centred.
  EXPECT_EQ(second.window("connection")->spec.inner_size->width, 960);
  EXPECT_TRUE(second.window("connection")->spec.centered);
}

// The clean-up before an installer's start saves the windows; when the
// installer could not start, the program goes on, and its end saves again.
TEST(StartUp, EveryCleanUpBeforeExitSavesTheWindowsOfThen) {
  test::use_private_config_folder();
  ConfigFolder folder;
  {
    test::TestProgram first;
    first.open_workspace();
    first.backend().report_geometry("workspace", {shell::WindowPosition{40, 30}, shell::WindowSize{1000, 700}});
    // The second clean-up overwrites the first save, so the next program restores 60,50 and
    // 900x640.
    shell::clean_up_before_exit(first.handle());
    first.backend().report_geometry("workspace", {shell::WindowPosition{60, 50}, shell::WindowSize{900, 640}});
    shell::clean_up_before_exit(first.handle());
  }
  test::TestProgram second;
  second.open_workspace();
  const auto& restore = second.window("workspace")->spec.restore;
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->position, (shell::WindowPosition{60, 50}));
  EXPECT_EQ(restore->size, (shell::WindowSize{900, 640}));
}

TEST(StartUp, RememberedGeometryIsFittedToTheScreensOfNow) {
  test::use_private_config_folder();
  ConfigFolder folder;
  {
    test::TestProgram first;
    first.open_workspace();
    // A bigger screen last time, with the window far to its right.
    first.backend().report_geometry("workspace",
                                    {shell::WindowPosition{3000, 40}, shell::WindowSize{3000, 2000}, true});
    shell::clean_up_before_exit(first.handle());
  }
  test::TestProgram second;
  // Only one 1280x720 screen now: the saved x of 3000 lies off it, and the saved 3000x2000 size
  // does not fit on it.
  second.backend().set_work_areas({{0, 0, 1280, 720}});
  second.open_workspace();
  const auto& restore = second.window("workspace")->spec.restore;
  ASSERT_TRUE(restore.has_value());
  EXPECT_EQ(restore->position, std::nullopt) << "off every screen";
  // 1024x576 is 80% of 1280x720 in each direction. The maximized flag is kept alongside it.
  EXPECT_EQ(restore->size, (shell::WindowSize{1024, 576})) << "a share of the screen: no window manager maximizes it";
  EXPECT_TRUE(restore->maximized);
}

TEST(StartUp, TheDefaultSizeIsFittedAsARememberedOneIs) {
  struct Case {
    const char* name;
    std::vector<shell::WorkArea> screens;
    double width;
    double height;
  };
  // 1280x850 stays when it fits, or when no screen is known; on a 1280x800 screen it becomes 80%
  // of the screen, 1024x640, the same share a remembered size gets.
  const Case cases[] = {
      {"no screens known", {}, 1280, 850},
      {"it fits", {{0, 0, 1600, 1000}}, 1280, 850},
      {"a laptop scaled 2x", {{0, 0, 1280, 800}}, 1024, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::use_private_config_folder();
    // Each case gets its own folder and never saves, so no remembered geometry exists and restore
    // must stay empty.
    ConfigFolder folder;
    test::TestProgram program;
    program.backend().set_work_areas(c.screens);
    program.open_workspace();
    const auto& spec = program.window("workspace")->spec;
    EXPECT_FALSE(spec.restore.has_value());
    ASSERT_TRUE(spec.inner_size.has_value());
    EXPECT_EQ(spec.inner_size->width, c.width);
    EXPECT_EQ(spec.inner_size->height, c.height);
  }
}

// Under Wayland the compositor places windows: a place remembered under X11
// is not applied there, none is saved, and X11 opens such a file as before.
TEST(StartUp, APlaceIsRememberedOnlyWhereTheProgramPlacesWindows) {
  test::use_private_config_folder();
  ConfigFolder folder;
  {
    test::TestProgram x11;
    x11.open_workspace();
    x11.backend().report_geometry("workspace", {shell::WindowPosition{40, 30}, shell::WindowSize{1000, 700}, true});
    shell::clean_up_before_exit(x11.handle());
  }
  {
    test::TestProgram wayland;
    // The backend reports that it does not place windows, the Wayland case in this test.
    wayland.backend().set_places_windows(false);
    // The saved X11 place 40,30 lies on the first screen, so dropping the place is due to who
    // places windows and not to fitting.
    wayland.backend().set_work_areas({{0, 0, 1600, 1000}, {1600, 0, 800, 600}});
    wayland.open_workspace();
    const auto& restore = wayland.window("workspace")->spec.restore;
    ASSERT_TRUE(restore.has_value());
    EXPECT_EQ(restore->position, std::nullopt) << "the X11 place is ignored";
    EXPECT_EQ(restore->size, (shell::WindowSize{1000, 700}));
    EXPECT_TRUE(restore->maximized);
    // No position is reported, as from a backend that does not place windows.
    wayland.backend().report_geometry("workspace", {std::nullopt, shell::WindowSize{1100, 750}, false});
    shell::clean_up_before_exit(wayland.handle());
  }
  test::TestProgram x11_again;
  x11_again.open_workspace();
  const auto& restore = x11_again.window("workspace")->spec.restore;
  ASSERT_TRUE(restore.has_value());
  // This backend places windows again, yet has no place to restore, because the save in the
  // Wayland block wrote none.
  EXPECT_EQ(restore->position, std::nullopt) << "no place was saved under Wayland";
  EXPECT_EQ(restore->size, (shell::WindowSize{1100, 750}));
  EXPECT_FALSE(restore->maximized);
}

TEST(StartUp, ACloseRequestEndsTheEventLoopWithExitCode0) {
  test::use_private_config_folder();
  TestBackend* backend = nullptr;
  ProgramHooks hooks;
  // Wraps the real setup_app, so that start-up is unchanged apart from the close request queued on
  // the loop.
  hooks.setup = [&backend](shell::ShellHandle handle) {
    auto ready = setup_app(handle);
    // The user closes the connection window once the loop runs.
    std::thread([handle, &backend] {
      (void)handle.post([&backend] { backend->request_close("connection"); });
    }).detach();
    return ready;
  };
  shell::ShellHandle kept;
  hooks.on_built = [&kept](const shell::ShellHandle& handle) { kept = handle; };
  // run_program runs the event loop and returns once it ends, here after the posted close request.
  const int code = run_program(test::test_backend_factory(&backend), hooks);
  EXPECT_EQ(code, 0);
  ASSERT_NE(backend, nullptr);
  EXPECT_TRUE(backend->quit_requested());
}

TEST(StartUp, OnlyACloseRequestAsksTheLoopToEnd) {
  test::TestProgram program;
  // Every window event kind except a close request goes to the connection window's handler; none
  // of them may ask the loop to quit.
  for (auto kind :
       {shell::WindowEventKind::moved, shell::WindowEventKind::resized, shell::WindowEventKind::focused,
        shell::WindowEventKind::destroyed, shell::WindowEventKind::web_process_ended, shell::WindowEventKind::other}) {
    on_window_event(shell::ShellWindow(program.handle(), "connection"), kind);
  }
  // Runs any jobs the events posted, so a quit request posted by one of them would show.
  program.backend().run_pending();
  EXPECT_FALSE(program.backend().quit_requested());

  // The workspace window, hidden or not, ends the program just the same.
  program.open_workspace();
  // Closing the workspace must have the same effect as closing the connection window.
  program.backend().request_close("workspace");
  program.backend().run_pending();
  EXPECT_TRUE(program.backend().quit_requested());
}

// A readable form of a menu entry for comparisons.
std::string describe(const MenuEntry& entry) {
  // Items show their id and text, quit entries and submenus only their text, and separators
  // nothing; children are not described.
  switch (entry.kind) {
    case MenuEntry::Kind::item:
      return "item " + entry.id + " \"" + entry.text + "\"";
    case MenuEntry::Kind::separator:
      return "separator";
    case MenuEntry::Kind::quit:
      return "quit \"" + entry.text + "\"";
    case MenuEntry::Kind::submenu:
      return "submenu \"" + entry.text + "\"";
  }
  // Reached only by a kind value outside the enumerators listed in the switch.
  return "?";
}

TEST(StartUp, TheBackendGetsTheIdentifierAndWhereWebsiteDataLasts) {
  test::TestProgram program;
  const auto& profile = program.backend().profile();
  ASSERT_TRUE(profile.has_value()) << "before any window";
  // The identifier must reach the backend with the profile, before any window is created.
  EXPECT_EQ(profile->identifier, build_config::app_identifier);
  const std::string id(build_config::app_identifier);
  ASSERT_TRUE(profile->website_data.has_value());
  EXPECT_EQ(profile->website_data->data.filename(), id);
  EXPECT_EQ(profile->website_data->cache.filename(), id);
  // The data and cache folders share the identifier as their last path part but must differ, so
  // they lie under different parent folders.
  EXPECT_NE(profile->website_data->data, profile->website_data->cache);
}

TEST(Setup, InstallsTheApplicationMenu) {
  test::TestProgram program;
  const auto& menu = program.backend().menu();
  ASSERT_TRUE(menu.has_value());
  // Exactly three submenus; the loop below indexes them by position against the expected table.
  ASSERT_EQ(menu->submenus.size(), 3u);

  struct Expected {
    const char* title;
    std::vector<std::string> entries;
  };
  const Expected expected[] = {
      {"Kelo", {"item browser \"Open Kelo in browser\"", "separator", "quit \"_Exit\""}},
      {"View", {"item refresh \"Refresh Kelo\""}},
      {"Help",
       {"item updates \"Check for desktop updates\xE2\x80\xA6\"",
        "item notifications \"Windows notification settings\"", "item about \"About Kelo\""}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const MenuEntry& submenu = menu->submenus[i];
    EXPECT_EQ(submenu.kind, MenuEntry::Kind::submenu) << expected[i].title;
    EXPECT_EQ(submenu.text, expected[i].title);
    EXPECT_TRUE(submenu.id.empty()) << expected[i].title;
    std::vector<std::string> entries;
    // Children are compared through describe, in order, so an extra, missing or reordered entry
    // fails.
    for (const auto& child : submenu.children) entries.push_back(describe(child));
    EXPECT_EQ(entries, expected[i].entries) << expected[i].title;
  }
}

TEST(Setup, OpensTheConnectionWindowOnTheLocalPage) {
  test::TestProgram program;
  const TestBackend::Window* window = program.window("connection");
  ASSERT_NE(window, nullptr);
  const auto& spec = window->spec;
  EXPECT_EQ(spec.label, "connection");
  // The connection window starts on the page served under the program's own scheme.
  EXPECT_EQ(spec.start_url, "kelo://localhost/index.html");
  EXPECT_EQ(spec.title, "Kelo");
  ASSERT_TRUE(spec.inner_size.has_value());
  EXPECT_EQ(spec.inner_size->width, 960);
  EXPECT_EQ(spec.inner_size->height, 700);
  ASSERT_TRUE(spec.min_inner_size.has_value());
  EXPECT_EQ(spec.min_inner_size->width, 720);
  EXPECT_EQ(spec.min_inner_size->height, 560);
  EXPECT_TRUE(spec.centered);
  EXPECT_TRUE(spec.visible);
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.decorated);
  EXPECT_TRUE(spec.main_frame_scripts.empty());
  // Never restored: it is on the window-state plugin's deny list.
  EXPECT_FALSE(spec.restore.has_value());
  EXPECT_NE(spec.menu, nullptr);
  // window->visible is the backend's current state, while spec.visible is only what was asked for
  // at creation; both are expected true.
  EXPECT_TRUE(window->visible);
  // No workspace yet: the connection screen asks for it.
  EXPECT_EQ(program.window("workspace"), nullptr);
}

}  // namespace
}  // namespace kelo::app
