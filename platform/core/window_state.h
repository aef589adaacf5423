// The window-state file and the geometry rules around it, without a display:
// reading a file that may be anything, writing it so that no crash or link
// can spoil it, fitting remembered geometry onto the screens there are now,
// and telling a window's normal geometry from a window manager's events.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/native_backend.h"

namespace kelo::shell {

// Larger files are not window-state files; they are ignored unread.
inline constexpr std::size_t max_window_state_file_bytes = 1 << 20;

// The remembered geometry of each window. Anything unreadable (no file, a
// folder, a link, a device, an oversized file, bad JSON, wrong types, values
// out of range) counts as no entry; a bad entry never spoils the others.
std::map<std::string, WindowGeometry> read_window_state_file(const std::filesystem::path& file);

// Writes a fresh file beside `file` (created exclusively, never through a
// link), flushes it to disk and renames it over `file`: a reader sees the old
// file or the new one, never half of one, and a link at `file` is replaced,
// not followed. False when anything failed; nothing is left behind then.
bool write_window_state_file(const std::filesystem::path& file, const std::map<std::string, WindowGeometry>& states);

// Of the title bar, at least this much must lie on one screen's work area for
// a remembered position to be used: enough to see it and drag the window.
inline constexpr int min_visible_title_width = 100;
inline constexpr int min_visible_title_height = 24;

// Room a window needs beside its inner size: a title bar, and a desktop's
// top bar where the work area is the whole screen (Wayland tells no client
// of panels).
inline constexpr int title_room = 48;
// A size that does not fit is cut to this share (in percent) of the work
// area in each direction: a window nearly as large as the screen is one a
// window manager maximizes on its own (mutter does above 80% of its area).
inline constexpr int fitted_share_percent = 80;

// A remembered size, or a window's default one, made to fit the screens
// there are now: a size that fits the work area of the screen it opens on
// (with room for the title bar) is kept, a larger one cut to a share of it;
// a position that would leave too little of the title bar on any screen
// dropped (the window then opens where it would without one). No screens
// known: the geometry unchanged.
[[nodiscard]] WindowGeometry fit_on_screens(const WindowGeometry& remembered, const std::vector<WorkArea>& screens);

// A screen as GDK reports it, in the program's logical pixels. A compositor
// that lays screens out in device pixels (mutter without fractional
// scaling) has GTK 3 report a scaled screen at the size of its mode: a
// screen of `scale` above 1 reported at its mode's size (`mode`, either way
// round) is `scale` times smaller. Otherwise, or with no mode known, the
// report stands.
[[nodiscard]] WorkArea in_logical_pixels(const WorkArea& reported, int scale, std::optional<WindowSize> mode);

// A screen as GDK reports it: its work area and scale.
struct ReportedScreen {
  WorkArea area;
  int scale = 1;
};

// A Wayland output as the compositor describes it: where it is, and its
// current mode if it told one.
struct OutputMode {
  WindowPosition at;
  std::optional<WindowSize> mode;
};

// The screens' work areas in logical pixels (in_logical_pixels), each with
// the mode of its output: the output at the screen's corner or, with only
// one screen and one output, that output. No output found: the report
// stands. The order is kept; screens with nothing left of them are dropped.
[[nodiscard]] std::vector<WorkArea> work_areas_in_logical_pixels(const std::vector<ReportedScreen>& screens,
                                                                 const std::vector<OutputMode>& outputs);

// What a window manager or compositor says of a window besides its size:
// the states in which the size is the display server's, not the window's own.
struct WindowStates {
  bool maximized = false;
  bool fullscreen = false;
  [[nodiscard]] bool normal() const { return !maximized && !fullscreen; }
  friend bool operator==(const WindowStates&, const WindowStates&) = default;
};

// Tells a window's normal size (and place, where the display server gives
// one) from what the display server reports: the size last seen while the
// window was known, from its state events, to be neither maximized nor full
// screen. Where it stands says nothing about its state: under Wayland no
// place is known at all.
//
// A window manager may report the maximized size before the maximized state,
// while the window still counts as normal: a size that fills a work area,
// seen just before the window becomes maximized or full screen with nothing
// in between, is taken as the display server's, and the size before it kept.
// So is a normal size the window then has, unchanged, maximized or full
// screen: a compositor's on its way there.
class NormalGeometryTracker {
 public:
  explicit NormalGeometryTracker(std::optional<WindowGeometry> initial = std::nullopt);

  // The window now has this size, and this place if the display server tells
  // it, while its states as known so far are `states`.
  void configured(std::optional<WindowPosition> position, WindowSize size, WindowStates states);
  // A state event: the window is now maximized or full screen, or neither.
  void states_changed(WindowStates states, const std::vector<WorkArea>& screens);

  // The last normal size and place, and whether the window is maximized.
  [[nodiscard]] std::optional<WindowGeometry> geometry() const;

 private:
  struct Normal {
    std::optional<WindowPosition> position;
    WindowSize size;
  };
  std::optional<Normal> normal_;
  std::optional<Normal> before_;  // the normal geometry before `normal_`
  // Nothing but moves came since a configure replaced `before_` with `normal_`.
  bool just_replaced_ = false;
  WindowStates states_;
};

}  // namespace kelo::shell
