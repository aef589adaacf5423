// Reading, writing and fitting remembered window geometry.
#include "platform/core/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace kelo::shell {
namespace {

namespace fs = std::filesystem;

// Makes a fresh directory under the system temp directory for one test, and removes it with all
// its contents on destruction.
class Folder {
 public:
  Folder() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must live in a writable
    // std::string. If mkdtemp fails, path_ stays empty.
    std::string pattern = (fs::temp_directory_path() / "kelo-window-state-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~Folder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Not copyable, so only one object removes the directory.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Truncates any earlier content. Binary mode writes the bytes exactly as given, including the
// non-UTF-8 garbage case.
void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reading up to a NUL byte takes a whole text file in one call. A missing file gives an empty
// string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

// Shorthand for a geometry with both a position and a size. maximized defaults to false.
WindowGeometry at(int x, int y, int width, int height, bool maximized = false) {
  return {WindowPosition{x, y}, WindowSize{width, height}, maximized};
}

// Every arrangement here must make the reader return an empty map rather than throw or report
// states.
TEST(WindowStateFile, UnreadableFilesCountAsEmpty) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
      {"garbage", [](const fs::path& f) { write_text(f, "\x01\xff{{not json"); }},
      {"empty", [](const fs::path& f) { write_text(f, ""); }},
      {"an array", [](const fs::path& f) { write_text(f, "[1, 2]"); }},
      {"oversized",
       [](const fs::path& f) {
         // The padding alone is max_window_state_file_bytes long, so the file is over the limit
         // while still being valid JSON with a valid entry. Only the size check can reject it.
         std::string text = R"({"workspace": {"x": 1, "y": 2, "width": 300, "height": 200}, "pad": ")";
         text += std::string(max_window_state_file_bytes, 'x');
         write_text(f, text + "\"}");
       }},
      {"a link to a good file",
       [](const fs::path& f) {
         // The link's target is a valid state file, so an empty result shows that the reader
         // refuses the link itself.
         write_text(f.string() + ".real", R"({"workspace": {"x": 1, "y": 2, "width": 300, "height": 200}})");
         fs::create_symlink(f.string() + ".real", f);
       }},
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps one arrangement's file, directory or link from affecting the
    // next case.
    Folder folder;
    const auto file = folder.path() / ".window-state.json";
    c.arrange(file);
    EXPECT_TRUE(read_window_state_file(file).empty());
  }
}

// Entries are validated one at a time. A bad size drops the whole entry, a bad position drops only
// the position, and a non-boolean maximized reads as false. Good entries next to bad ones survive.
TEST(WindowStateFile, EntriesAreCheckedOneByOne) {
  Folder folder;
  const auto file = folder.path() / "state.json";
  write_text(file, R"({
    "good": {"x": -20, "y": 30, "width": 800, "height": 600, "maximized": true},
    "no position": {"width": 800, "height": 600},
    "half a position": {"x": 5, "width": 800, "height": 600},
    "position as text": {"x": "5", "y": "6", "width": 800, "height": 600},
    "fractions": {"x": 1, "y": 2, "width": 800.5, "height": 600},
    "negative size": {"x": 1, "y": 2, "width": -800, "height": 600},
    "zero size": {"x": 1, "y": 2, "width": 0, "height": 600},
    "beyond int": {"x": 1, "y": 2, "width": 4294967297, "height": 600},
    "far position": {"x": 99999999999, "y": 2, "width": 800, "height": 600},
    "maximized as text": {"x": 1, "y": 2, "width": 800, "height": 600, "maximized": "yes"},
    "not an object": 7
  })");
  const auto states = read_window_state_file(file);
  // The fractions, negative size, zero size, beyond int and not an object entries are absent, so
  // each of them rejects the whole entry. 4294967297 is 2^32 + 1, which would become 1 if narrowed
  // to a 32-bit int rather than rejected.
  std::map<std::string, WindowGeometry> expected = {
      {"good", at(-20, 30, 800, 600, true)},
      {"no position", {std::nullopt, WindowSize{800, 600}, false}},
      {"half a position", {std::nullopt, WindowSize{800, 600}, false}},
      {"position as text", {std::nullopt, WindowSize{800, 600}, false}},
      {"far position", {std::nullopt, WindowSize{800, 600}, false}},
      {"maximized as text", at(1, 2, 800, 600)},
  };
  EXPECT_EQ(states, expected);
}

TEST(WindowStateFile, WriteThenReadGivesTheSameStates) {
  Folder folder;
  // The deeper folder does not exist yet, so the write must create missing parent directories.
  const auto file = folder.path() / "deeper" / "state.json";
  const std::map<std::string, WindowGeometry> states = {
      {"workspace", at(40, 30, 1000, 700, true)},
      {"other", {std::nullopt, WindowSize{640, 480}, false}},
  };
  ASSERT_TRUE(write_window_state_file(file, states));
  EXPECT_EQ(read_window_state_file(file), states);
  // Nothing but the file is left in its folder.
  std::vector<fs::path> names;
  // Listing the folder checks that no temporary file stays next to the state file after a
  // successful write.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"state.json"});
}

// The write must replace the link at the state file with a regular file holding the new state, and
// must leave the link's target untouched.
TEST(WindowStateFile, WritingFollowsNoLink) {
  Folder folder;
  const auto file = folder.path() / ".window-state.json";
  const auto victim = folder.path() / "victim";
  write_text(victim, "keep me");
  // A link at the state file and at the names a temporary file could have had before.
  fs::create_symlink(victim, file);
  // A link at the .tmp name checks that the temporary file used for the write is not opened
  // through a link either.
  fs::create_symlink(victim, file.string() + ".tmp");
  ASSERT_TRUE(write_window_state_file(file, {{"workspace", at(1, 2, 300, 200)}}));
  EXPECT_EQ(read_text(victim), "keep me");
  // The state file is now a file of its own, not the old link written through.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_window_state_file(file).at("workspace"), at(1, 2, 300, 200));
}

// A directory at the state file's path is neither removed nor replaced, and the write reports
// failure.
TEST(WindowStateFile, AFolderInThePlaceFailsTheWriteAndKeepsTheFolder) {
  Folder folder;
  const auto file = folder.path() / ".window-state.json";
  fs::create_directory(file);
  write_text(file / "inside", "x");
  EXPECT_FALSE(write_window_state_file(file, {{"workspace", at(1, 2, 300, 200)}}));
  EXPECT_EQ(read_text(file / "inside"), "x");
  std::size_t entries = 0;
  // One entry means that only the blocking directory is left in the test folder.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file left behind";
}

// The cases fix the limits by their boundary values. On a 1000-high area, a height of 952 is kept
// and 953 is cut. A window at y 976 keeps its place and one at 977 loses it. An 800-wide window
// keeps its place at x -700, with 100 pixels on screen, but not at -701.
TEST(FitOnScreens, SizesThatDoNotFitAreCutAndUnreachablePlacesDropped) {
  const std::vector<WorkArea> one = {{0, 0, 1600, 1000}};
  // A second screen to the right, lower and smaller, with a panel on top.
  const std::vector<WorkArea> two = {{0, 0, 1600, 1000}, {1600, 200, 1280, 700}};
  // A laptop screen scaled 2x, in logical pixels, as Wayland gives it: the
  // whole screen, its top bar included.
  const std::vector<WorkArea> scaled = {{0, 0, 1280, 800}};
  // No position and a 1280x850 size. It stays unchanged on the 1600x1000 screen but is cut on the
  // 1280x800 one.
  const WindowGeometry workspace_default{std::nullopt, WindowSize{1280, 850}, false};
  // remembered is the geometry as read back from the file, and expected is what fit_on_screens
  // must return for these work areas.
  struct Case {
    const char* name;
    std::vector<WorkArea> screens;
    WindowGeometry remembered;
    WindowGeometry expected;
  };
  // A size that does not fit becomes 80% of the work area it is fitted to. 1600x1000 gives
  // 1280x800, the second screen's 1280x700 gives 1024x560, and 10x10 gives 8x8. A dimension that
  // already fits is kept in most cases, as the 800 width beside the cut 953 height shows.
  const Case cases[] = {
      {"fits: unchanged", one, at(100, 120, 800, 600), at(100, 120, 800, 600)},
      {"no screens known: unchanged", {}, at(100000, 5, 100000, 100000), at(100000, 5, 100000, 100000)},
      {"huge size: a share of the screen", one, at(0, 0, 100000, 100000), at(0, 0, 1280, 800)},
      {"the default on a scaled screen: both ways cut, or the window manager would maximize it",
       scaled,
       workspace_default,
       {std::nullopt, WindowSize{1024, 640}, false}},
      {"the default where it fits", one, workspace_default, workspace_default},
      {"too tall by the title bar only", one, at(0, 0, 800, 953), at(0, 0, 800, 800)},
      {"as tall as fits with the title bar", one, at(0, 0, 800, 952), at(0, 0, 800, 952)},
      {"as wide as the screen", one, at(0, 0, 1600, 600), at(0, 0, 1600, 600)},
      {"one pixel wider than the screen", one, at(0, 0, 1601, 600), at(0, 0, 1280, 600)},
      {"far right", one, at(100000, 100, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"far left", one, at(-100000, 100, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"far up", one, at(100, -100000, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"title bar above the screen", one, at(100, -10, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"title bar just on at the bottom", one, at(100, 976, 800, 600), at(100, 976, 800, 600)},
      {"title bar below the bottom", one, at(100, 977, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"mostly off left, enough title left", one, at(-700, 10, 800, 600), at(-700, 10, 800, 600)},
      {"mostly off left, too little title", one, at(-701, 10, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"narrow window fully on", one, at(1550, 10, 50, 50), at(1550, 10, 50, 50)},
      {"on the second screen, fitted to it", two, at(1700, 300, 1500, 900), at(1700, 300, 1024, 560)},
      {"under the second screen's panel", two, at(1700, 100, 800, 600), {std::nullopt, WindowSize{800, 600}, false}},
      {"dropped place: fitted to the primary",
       two,
       at(5000, 5000, 2000, 2000),
       {std::nullopt, WindowSize{1280, 800}, false}},
      {"maximized kept", one, at(10, 10, 100000, 600, true), at(10, 10, 1280, 600, true)},
      {"a tiny screen", {{0, 0, 10, 10}}, at(0, 0, 800, 600), {std::nullopt, WindowSize{8, 8}, false}},
      {"no size, place kept",
       one,
       {WindowPosition{10, 10}, std::nullopt, false},
       {WindowPosition{10, 10}, std::nullopt, false}},
  };
  // With no work areas, the geometry comes back untouched however large or distant. With work
  // areas, a place that puts the title bar above an area's top is dropped and the size kept, such
  // as y -10, or y 100 under the second screen's top at 200. After a drop, the size is fitted to
  // the first work area.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_on_screens(c.remembered, c.screens), c.expected);
  }
}

// A screen counts as reported in device pixels only when its size equals the output mode, either
// way round. In that case its position and size are divided by the scale; otherwise the area comes
// back as it was. Example: the second screen's x of 2560 at scale 2 becomes 1280.
TEST(InLogicalPixels, AScreenReportedInDevicePixelsIsScaledDown) {
  const WorkArea device{0, 0, 2560, 1600};
  const WindowSize mode{2560, 1600};
  struct Case {
    const char* name;
    WorkArea reported;
    int scale;
    std::optional<WindowSize> mode;
    WorkArea expected;
  };
  // 1707x1067 is the 2560x1600 mode divided by 1.5 and rounded up. It does not equal the mode, so
  // it is taken as already logical. A scale of 0 also leaves the area as it is.
  const Case cases[] = {
      {"scale 1", device, 1, mode, device},
      {"scale 2 at the mode's size: device pixels", device, 2, mode, {0, 0, 1280, 800}},
      {"scale 2 at half the mode's size: already logical", {0, 0, 1280, 800}, 2, mode, {0, 0, 1280, 800}},
      {"fractional 1.5 as the compositor rounds it up: logical", {0, 0, 1707, 1067}, 2, mode, {0, 0, 1707, 1067}},
      {"no mode known", device, 2, std::nullopt, device},
      {"turned a quarter", {0, 0, 1600, 2560}, 2, mode, {0, 0, 800, 1280}},
      {"a second screen to the right", {2560, 0, 2560, 1600}, 2, mode, {1280, 0, 1280, 800}},
      {"scale 3", {0, 0, 3840, 2160}, 3, WindowSize{3840, 2160}, {0, 0, 1280, 720}},
      {"a scale of nothing", device, 0, mode, device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_logical_pixels(c.reported, c.scale, c.mode), c.expected);
  }
}

// Each screen takes the mode of the output whose position equals its top-left corner. With exactly
// one screen and one output, that output is used wherever it sits. Otherwise a screen without a
// matching output keeps its reported area.
TEST(WorkAreasInLogicalPixels, EachScreenTakesTheModeOfItsOutput) {
  const WindowSize big{2560, 1600};
  const WindowSize small{1920, 1080};
  struct Case {
    const char* name;
    std::vector<ReportedScreen> screens;
    std::vector<OutputMode> outputs;
    std::vector<WorkArea> expected;
  };
  // In the mismatched case, the first screen finds the 1920x1080 output at its corner, which is
  // not its 2560x1600 size, so it stays as reported. The second screen is halved to
  // 1280,0,960,540. Zero-size screens are removed, and the rest keep their order.
  const Case cases[] = {
      {"nothing reported", {}, {}, {}},
      {"no outputs asked for (no scaled screen)", {{{0, 0, 1600, 1000}, 1}}, {}, {{0, 0, 1600, 1000}}},
      {"one scaled screen, its output at its corner", {{{0, 0, 2560, 1600}, 2}}, {{{0, 0}, big}}, {{0, 0, 1280, 800}}},
      {"one screen and one output somewhere else: that output",
       {{{0, 0, 2560, 1600}, 2}},
       {{{100, 0}, big}},
       {{0, 0, 1280, 800}}},
      {"the output told no mode", {{{0, 0, 2560, 1600}, 2}}, {{{0, 0}, std::nullopt}}, {{0, 0, 2560, 1600}}},
      {"two screens, each found by its corner",
       {{{0, 0, 2560, 1600}, 2}, {{2560, 0, 1920, 1080}, 1}},
       {{{2560, 0}, small}, {{0, 0}, big}},
       {{0, 0, 1280, 800}, {2560, 0, 1920, 1080}}},
      {"two screens, one output at neither corner: no mode for either",
       {{{0, 0, 2560, 1600}, 2}, {{2560, 0, 2560, 1600}, 2}},
       {{{5, 5}, big}},
       {{0, 0, 2560, 1600}, {2560, 0, 2560, 1600}}},
      {"one screen, two outputs at neither corner: no guess",
       {{{0, 0, 2560, 1600}, 2}},
       {{{5, 5}, big}, {{9, 9}, big}},
       {{0, 0, 2560, 1600}}},
      {"the second screen's output does not fit the first",
       {{{0, 0, 2560, 1600}, 2}, {{2560, 0, 1920, 1080}, 2}},
       {{{0, 0}, small}, {{2560, 0}, small}},
       {{0, 0, 2560, 1600}, {1280, 0, 960, 540}}},
      {"an empty screen is dropped, the order kept",
       {{{0, 0, 0, 0}, 1}, {{1600, 0, 1600, 1000}, 1}, {{0, 0, 1600, 1000}, 1}},
       {},
       {{1600, 0, 1600, 1000}, {0, 0, 1600, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(work_areas_in_logical_pixels(c.screens, c.outputs), c.expected);
  }
}

// One thing the display server reports, as the backend translates it.
struct Event {
  // In the loop below, configure events go to NormalGeometryTracker::configured and states events
  // go to states_changed.
  enum class Kind { configure, states } kind;
  std::optional<WindowPosition> position;  // configure: none under Wayland
  WindowSize size;                         // configure
  WindowStates states;                     // configure: as known then; states: the new ones
};

constexpr WindowStates normal_state{};
constexpr WindowStates maximized_state{true, false};
constexpr WindowStates fullscreen_state{false, true};

// Without states, a configure reports the window as normal, like the X11 configures that come
// before the state change.
Event configure(std::optional<WindowPosition> position, WindowSize size, WindowStates states = normal_state) {
  return {Event::Kind::configure, position, size, states};
}
// A states event carries no position and an all-zero size. Only its states are used.
Event states(WindowStates states) { return {Event::Kind::states, std::nullopt, {}, states}; }

// However configure and state events interleave, the tracker must end with the last normal
// geometry plus whether the window is maximized. Full screen sizes are never remembered as normal,
// and full screen alone leaves the flag false.
TEST(NormalGeometryTracker, TellsTheNormalGeometryFromStateEvents) {
  const std::vector<WorkArea> screens = {{0, 0, 1600, 1000}};
  const WindowPosition normal_at{100, 120};
  const WindowSize normal_size{800, 600};
  const WindowPosition max_at{0, 0};
  // max_size covers the whole width and nearly all the height of the 1600x1000 screen, so a
  // configure with it looks maximized even before the state arrives.
  const WindowSize max_size{1600, 975};
  const WindowSize wayland_max{1600, 931};  // a compositor's, without the client-side shadow
  // big_normal is close to the screen size but differs from the maximized sizes. The Wayland case
  // that uses it expects it to be kept as the normal size.
  const WindowSize big_normal{1560, 940};   // a normal window nearly as large as the screen
  struct Case {
    const char* name;
    std::optional<WindowGeometry> initial;
    std::vector<Event> events;
    std::optional<WindowGeometry> expected;
  };
  // In the X11 cases, a screen-filling configure that comes before the maximize state is taken
  // back once the state arrives, so the geometry seen before it is kept. A configure that does not
  // fill the screen, such as 640x480 and then 800x600, is a real resize, and the later one wins.
  const Case cases[] = {
      {"nothing seen yet", std::nullopt, {}, std::nullopt},
      {"the opening size, before any event",
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, false},
       {},
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, false}},
      // X11: the state known before the size, or after it.
      {"X11: the state before the maximized size",
       std::nullopt,
       {configure(normal_at, normal_size), states(maximized_state), configure(max_at, max_size, maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: the maximized size before the state",
       std::nullopt,
       {configure(normal_at, normal_size), configure(max_at, max_size), states(maximized_state),
        configure(max_at, max_size, maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: the same maximized size twice before the state",
       std::nullopt,
       {configure(normal_at, normal_size), configure(max_at, max_size), configure(max_at, max_size),
        states(maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: the maximized size before the state, then its place",
       std::nullopt,
       {configure(normal_at, normal_size), configure(normal_at, max_size), configure(max_at, max_size),
        states(maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: moved, then maximized with the size before the state",
       std::nullopt,
       {configure(WindowPosition{5, 5}, normal_size), configure(normal_at, normal_size), configure(max_at, max_size),
        states(maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: back from maximized, the normal size before the state",
       std::nullopt,
       {configure(normal_at, normal_size), states(maximized_state), configure(max_at, max_size, maximized_state),
        configure(normal_at, normal_size, maximized_state), states(normal_state)},
       WindowGeometry{normal_at, normal_size, false}},
      {"X11: back from maximized, the maximized size once more on the way",
       std::nullopt,
       {configure(normal_at, normal_size), states(maximized_state), configure(max_at, max_size, maximized_state),
        states(normal_state), configure(normal_at, max_size), configure(normal_at, normal_size)},
       WindowGeometry{normal_at, normal_size, false}},
      {"X11: opened maximized with the remembered geometry, the size before the state",
       WindowGeometry{normal_at, normal_size, false},
       {configure(max_at, max_size), states(maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"X11: moved and resized, then maximized",
       std::nullopt,
       {configure(WindowPosition{5, 5}, WindowSize{640, 480}), configure(normal_at, normal_size),
        states(maximized_state), configure(max_at, max_size, maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"a resize just before the state is the user's when it does not fill the screen",
       std::nullopt,
       {configure(normal_at, WindowSize{640, 480}), configure(normal_at, normal_size), states(maximized_state),
        configure(max_at, max_size, maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
      {"a large normal window is no maximized one while the state stays normal",
       std::nullopt,
       {configure(normal_at, normal_size), configure(max_at, max_size)},
       WindowGeometry{max_at, max_size, false}},
      // Wayland: no place; the compositor's configure brings size and state at
      // once, and GDK knows the state before it announces it.
      {"Wayland: maximized, then closed",
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, false},
       {configure(std::nullopt, WindowSize{1280, 850}), configure(std::nullopt, wayland_max, maximized_state),
        states(maximized_state), configure(std::nullopt, WindowSize{1600, 968}, maximized_state)},
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, true}},
      {"Wayland: resized, maximized, un-maximized",
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, false},
       {configure(std::nullopt, WindowSize{900, 640}), configure(std::nullopt, wayland_max, maximized_state),
        states(maximized_state), configure(std::nullopt, WindowSize{900, 640}), states(normal_state)},
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false}},
      // mutter first fits the window to the work area, then maximizes it.
      {"Wayland: too tall for the work area, fitted to it and maximized by the compositor",
       WindowGeometry{std::nullopt, WindowSize{1280, 750}, false},
       {configure(std::nullopt, WindowSize{1280, 750}), configure(std::nullopt, WindowSize{1280, 731}),
        configure(std::nullopt, WindowSize{1280, 731}, maximized_state), states(maximized_state),
        configure(std::nullopt, WindowSize{1280, 731}, maximized_state)},
       WindowGeometry{std::nullopt, WindowSize{1280, 750}, true}},
      {"Wayland: resized by the user, then maximized to another size",
       WindowGeometry{std::nullopt, WindowSize{1280, 750}, false},
       {configure(std::nullopt, WindowSize{900, 600}), configure(std::nullopt, WindowSize{1280, 731}, maximized_state),
        states(maximized_state)},
       WindowGeometry{std::nullopt, WindowSize{900, 600}, true}},
      {"Wayland: a window too large for the screen maximized by the compositor on its own",
       WindowGeometry{std::nullopt, WindowSize{1600, 1050}, false},
       {configure(std::nullopt, WindowSize{1600, 963}), states(maximized_state),
        configure(std::nullopt, WindowSize{1600, 963}, maximized_state)},
       WindowGeometry{std::nullopt, WindowSize{1600, 1050}, true}},
      {"Wayland: opened maximized",
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false},
       {configure(std::nullopt, wayland_max, maximized_state), states(maximized_state)},
       WindowGeometry{std::nullopt, WindowSize{900, 640}, true}},
      {"Wayland: a normal window as large as the screen stays when maximized",
       WindowGeometry{std::nullopt, WindowSize{1280, 850}, false},
       {configure(std::nullopt, big_normal), configure(std::nullopt, wayland_max, maximized_state),
        states(maximized_state)},
       WindowGeometry{std::nullopt, big_normal, true}},
      {"Wayland: full screen, then closed",
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false},
       {configure(std::nullopt, WindowSize{1600, 963}, fullscreen_state), states(fullscreen_state),
        configure(std::nullopt, WindowSize{1600, 1000}, fullscreen_state)},
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false}},
      {"Wayland: back from full screen through a size with the title bar",
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false},
       {configure(std::nullopt, WindowSize{1600, 1000}, fullscreen_state), states(fullscreen_state),
        configure(std::nullopt, WindowSize{900, 677}), states(normal_state),
        configure(std::nullopt, WindowSize{900, 640})},
       WindowGeometry{std::nullopt, WindowSize{900, 640}, false}},
      {"X11: full screen with the size before the state",
       std::nullopt,
       {configure(normal_at, normal_size), configure(max_at, WindowSize{1600, 1000}), states(fullscreen_state)},
       WindowGeometry{normal_at, normal_size, false}},
      {"maximized and full screen at once, then only maximized",
       std::nullopt,
       {configure(normal_at, normal_size), states({true, true}),
        configure(max_at, WindowSize{1600, 1000}, {true, true}), states(maximized_state),
        configure(max_at, max_size, maximized_state)},
       WindowGeometry{normal_at, normal_size, true}},
  };
  // Each case starts a fresh tracker from its initial geometry. Only states_changed is given the
  // work areas.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NormalGeometryTracker t(c.initial);
    for (const auto& e : c.events) {
      if (e.kind == Event::Kind::configure) {
        t.configured(e.position, e.size, e.states);
      } else {
        t.states_changed(e.states, screens);
      }
    }
    // geometry() stays nullopt when there was neither an initial geometry nor any event.
    EXPECT_EQ(t.geometry(), c.expected);
  }
}

}  // namespace
}  // namespace kelo::shell
