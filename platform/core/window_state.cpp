/*
 * Reads and writes the window-state JSON file and adjusts geometry to the screens there are now.
 * Reading goes from a bounded read to a non-throwing parse to a check of each entry, and each
 * failure drops only what failed. Writing builds JSON from the entries that have a size, writes it
 * to a randomly named file beside the target and renames that file over the target. fit_on_screens
 * picks the first work area that holds enough of the title bar and shrinks the size to fit it.
 * NormalGeometryTracker keeps the current and the previous normal geometry, so a size the window
 * manager reported just before maximizing can be rolled back.
 */
#include "platform/core/window_state.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/base/unique_fd.h"

namespace kelo::shell {

namespace {

// Far beyond any screen, and far from overflowing any sum of two of them.
constexpr std::int64_t max_coordinate = 1 << 20;

// The buffer is one byte larger than the limit, so a file that grew after fstat fills it and is
// refused: with a limit of 1 MiB, reading 1 MiB + 1 bytes means the file is too large now.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& file) {
  // Never through a link, never blocking on a pipe or a device.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Directories, pipes, sockets and devices fail here, after the non-blocking open kept them from
  // hanging.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_window_state_file_bytes) return std::nullopt;
  std::string text(max_window_state_file_bytes + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (length > max_window_state_file_bytes) return std::nullopt;  // it grew while read
  text.resize(length);
  return text;
}

// Gives a value only when the key holds a JSON integer within [low, high]; floats, strings and
// booleans give nothing. An unsigned number is checked against `high` before conversion, so one
// above INT64_MAX cannot wrap negative. The callers' bounds lie within ±2^20, so the cast to int
// never overflows.
std::optional<int> integer_in(const nlohmann::json& entry, const char* key, std::int64_t low, std::int64_t high) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<WindowGeometry> geometry_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // A missing or invalid width or height drops the whole entry, while a bad position or maximized
  // flag only drops that part.
  auto width = integer_in(entry, "width", 1, max_coordinate);
  auto height = integer_in(entry, "height", 1, max_coordinate);
  if (!width || !height) return std::nullopt;
  WindowGeometry g;
  g.size = WindowSize{*width, *height};
  auto x = integer_in(entry, "x", -max_coordinate, max_coordinate);
  auto y = integer_in(entry, "y", -max_coordinate, max_coordinate);
  // The position is kept only when both coordinates are valid; one of them alone is discarded.
  if (x && y) g.position = WindowPosition{*x, *y};
  if (auto it = entry.find("maximized"); it != entry.end() && it->is_boolean()) g.maximized = it->get<bool>();
  return g;
}

// Turns 8 random bytes into 16 hex characters (plus the terminator). sodium_init must have run
// first, as write_window_state_file ensures before its first call.
std::string random_suffix() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t overlap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start, std::int64_t b_length) {
  // The length of the intersection of two spans, 0 when they are apart: [0,100) and [50,250) give
  // min(100,250) - max(0,50) = 50.
  return std::max<std::int64_t>(0, std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start));
}

// On a 1920x1080 area, 1600x1000 fits (1000 <= 1080 - 48) and is kept. 1900x1050 does not, so each
// side is capped at 80%: the width at 1536, and 1050 at 864. A side already below its cap, such as
// a width of 1000, stays as it is.
WindowSize fitted_to(WindowSize size, const WorkArea& area) {
  const int width = std::max(1, area.width);
  const int height = std::max(1, area.height);
  if (size.width <= width && size.height <= height - title_room)
    return {std::max(1, size.width), std::max(1, size.height)};
  const auto share = [](int length) {
    return std::max(1, static_cast<int>(std::int64_t{length} * fitted_share_percent / 100));
  };
  return {std::clamp(size.width, 1, share(width)), std::clamp(size.height, 1, share(height))};
}

// Enough of the title bar of a window of `width` at `position` lies on `area`.
bool title_bar_on(WindowPosition position, int width, const WorkArea& area) {
  const std::int64_t top = position.y;
  // Example: a window at x = -1950 and 2000 wide on an area starting at 0 and 1920 wide overlaps
  // by 50, below the 100 needed, so it is not on.
  const bool rows = top >= area.y && top + min_visible_title_height <= std::int64_t{area.y} + area.height;
  const std::int64_t needed = std::min(min_visible_title_width, width);
  return rows && overlap(position.x, width, area.x, area.width) >= needed;
}

// The size fills a work area as a maximized or full-screen window's does
// (allowing for a frame and a title bar).
bool fills(WindowSize size, const std::vector<WorkArea>& screens) {
  constexpr int frame_width = 64;
  constexpr int frame_height = 96;
  return std::any_of(screens.begin(), screens.end(), [&](const WorkArea& area) {
    return size.width >= area.width - frame_width && size.height >= area.height - frame_height;
  });
}

}  // namespace

// The parse is called with exceptions off, so bad JSON yields a discarded value instead of
// throwing.
std::map<std::string, WindowGeometry> read_window_state_file(const std::filesystem::path& file) {
  std::map<std::string, WindowGeometry> out;
  auto text = read_small_regular_file(file);
  if (!text) return out;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return out;
  for (const auto& [label, entry] : json.items()) {
    if (auto g = geometry_of(entry)) out.emplace(label, *g);
  }
  return out;
}

bool write_window_state_file(const std::filesystem::path& file, const std::map<std::string, WindowGeometry>& states) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [label, g] : states) {
    // Entries with no size are not written, and a position is written only when one is known.
    if (!g.size) continue;
    nlohmann::json entry = {{"width", g.size->width}, {"height", g.size->height}, {"maximized", g.maximized}};
    if (g.position) {
      entry["x"] = g.position->x;
      entry["y"] = g.position->y;
    }
    json[label] = std::move(entry);
  }
  // The replace handler turns invalid UTF-8 in a label into a replacement character, so dumping it
  // does not throw.
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';

  std::error_code ec;
  // The error is ignored: if the folder cannot be made, the open below fails and false is
  // returned.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (sodium_init() < 0) return false;
  std::filesystem::path temp;
  int raw = -1;
  // Up to 8 fresh names are tried; only a name that already exists is retried, and any other error
  // ends the write at once.
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = file;
    temp += ".tmp-" + random_suffix();
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  UniqueFd fd(raw);
  // The data is flushed, and the close result checked, before the rename, so the new name never
  // points at a file whose data is not yet on disk.
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close();
  // rename replaces a link at `file` itself; it never writes through it.
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Without a remembered position, or with one on no screen, the size is fitted to the first screen.
// For the title-bar test the width is the remembered one (or 100 with no size), capped at each
// area's width: a window 3000 wide on an area 1920 wide still needs only 100 visible.
WindowGeometry fit_on_screens(const WindowGeometry& remembered, const std::vector<WorkArea>& screens) {
  if (screens.empty()) return remembered;
  WindowGeometry out = remembered;
  const WorkArea* screen = &screens.front();
  if (remembered.position) {
    const WindowPosition at = *remembered.position;
    const int width = remembered.size ? remembered.size->width : min_visible_title_width;
    auto found = std::find_if(screens.begin(), screens.end(), [&](const WorkArea& area) {
      return title_bar_on(at, std::min(width, std::max(1, area.width)), area);
    });
    if (found == screens.end()) {
      // The position is dropped, and the size is then fitted to the first screen.
      out.position.reset();
    } else {
      screen = &*found;
    }
  }
  if (out.size) out.size = fitted_to(*out.size, *screen);
  return out;
}

// Example: scale 2, mode 3840x2160, reported at 0,0 3840x2160 gives 0,0 1920x1080. Reported at
// 1920x1080 instead, the area already is logical and stands.
WorkArea in_logical_pixels(const WorkArea& reported, int scale, std::optional<WindowSize> mode) {
  if (scale <= 1 || !mode) return reported;
  const bool at_mode_size = (reported.width == mode->width && reported.height == mode->height) ||
                            (reported.width == mode->height && reported.height == mode->width);
  if (!at_mode_size) return reported;
  return {reported.x / scale, reported.y / scale, reported.width / scale, reported.height / scale};
}

std::vector<WorkArea> work_areas_in_logical_pixels(const std::vector<ReportedScreen>& screens,
                                                   const std::vector<OutputMode>& outputs) {
  std::vector<WorkArea> areas;
  for (const auto& screen : screens) {
    std::optional<WindowSize> mode;
    const WindowPosition corner{screen.area.x, screen.area.y};
    // An output is matched to a screen by its top-left corner. Only a single screen with a single
    // output is paired without a match.
    auto found = std::find_if(outputs.begin(), outputs.end(), [&](const OutputMode& o) { return o.at == corner; });
    if (found != outputs.end()) {
      mode = found->mode;
    } else if (outputs.size() == 1 && screens.size() == 1) {
      mode = outputs.front().mode;
    }
    const WorkArea area = in_logical_pixels(screen.area, screen.scale, mode);
    // Areas left with no width or height after the division are dropped.
    if (area.width > 0 && area.height > 0) areas.push_back(area);
  }
  return areas;
}

NormalGeometryTracker::NormalGeometryTracker(std::optional<WindowGeometry> initial) {
  // What the window opens with, before any event: its place may be the
  // window manager's choice, so only the size is known for sure.
  if (initial && initial->size) normal_ = Normal{initial->position, *initial->size};
}

void NormalGeometryTracker::configured(std::optional<WindowPosition> position, WindowSize size, WindowStates states) {
  const bool was_normal = states_.normal();
  states_ = states;
  if (!states.normal()) {
    // The display server's size, not the one to return to. Maximized at the
    // very size just taken as normal: that one was the compositor's too, on
    // its way there (mutter fits a window too large for the work area to it,
    // then maximizes it).
    if (was_normal && just_replaced_ && before_ && normal_->size == size) {
      normal_ = before_;
      before_.reset();
    }
    just_replaced_ = false;
    return;
  }
  // Same size: only the place changes, and `just_replaced_` is left as it was, so a following
  // maximize can still roll back.
  if (normal_ && normal_->size == size) {
    // Moved only: the size to fall back on, should this one be the window
    // manager's, stays the one before.
    normal_->position = position;
    return;
  }
  // A new size is taken as normal, with the old normal kept in `before_` in case the new one
  // proves to be the display server's.
  before_ = normal_;
  normal_ = Normal{position, size};
  just_replaced_ = true;
}

void NormalGeometryTracker::states_changed(WindowStates states, const std::vector<WorkArea>& screens) {
  // Example: on a 1920x1080 area, 1900x1000 fills because it is at least 1856x984. Maximizing
  // right after that size arrived restores the size before it.
  if (states_.normal() && !states.normal() && just_replaced_ && before_ && fills(normal_->size, screens)) {
    // The window manager showed the maximized size before saying so.
    normal_ = before_;
    before_.reset();
  }
  states_ = states;
  // Any state event ends the span in which a rollback can happen.
  just_replaced_ = false;
}

std::optional<WindowGeometry> NormalGeometryTracker::geometry() const {
  if (!normal_) return std::nullopt;
  // The maximized flag comes from the latest states; full screen is not recorded in the geometry.
  return WindowGeometry{normal_->position, normal_->size, states_.maximized};
}

}  // namespace kelo::shell
