// Rules for downloads that every backend shares: the name offered in the
// save dialog and how long a name may be, and who may start a download.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/core/user_gesture.h"

namespace kelo::shell {

// The longest file name most Linux file systems take (NAME_MAX).
inline constexpr std::size_t file_name_max_bytes = 255;

// A download is written under a hidden name beside its target until it is
// complete: "." + name + ".XXXXXX.part". The bytes that adds to the name.
inline constexpr std::string_view partial_name_prefix = ".";
inline constexpr std::string_view partial_name_suffix = ".XXXXXX.part";
inline constexpr std::size_t partial_name_extra_bytes = partial_name_prefix.size() + partial_name_suffix.size();

// The longest name a download may be saved under in a folder whose names may
// be `name_max` bytes long, when the engine adds `engine_suffix_bytes` to the
// hidden name for its own file in progress. 0 when none fits.
[[nodiscard]] std::size_t download_name_budget(std::size_t name_max, std::size_t engine_suffix_bytes) noexcept;

// `name` cut to at most `max_bytes` bytes of valid UTF-8, never inside a
// character, keeping its extension (the last ".xyz" of up to 16 bytes) when
// the part before it can keep at least one character.
[[nodiscard]] std::string shorten_file_name(std::string_view name, std::size_t max_bytes);

// The file name offered for a download: the last part of what the server or
// the address suggested, without folder parts, control characters or
// leading dots (no hidden files, no ".."), invalid UTF-8 replaced with
// U+FFFD, shortened to `max_bytes` with its extension kept. "download" when
// nothing is left.
[[nodiscard]] std::string sanitize_download_name(std::string_view suggested,
                                                 std::size_t max_bytes = file_name_max_bytes);

// How the engine says a download began, from its request's fetch metadata.
enum class DownloadStart {
  main_frame,  // the top page's navigation turned into a download
  frame,       // a frame's navigation turned into a download
  unknown,     // no metadata: a link's own download (<a download>), or a plain-http load
};

enum class DownloadVerdict { allow, refuse };

// Who may start a download in one webview. The top page and frames of its
// origin may; a frame of another origin only from the user's own click in
// that frame. The backend reports each navigation decision and each click
// the user makes in any frame, and asks once per download, before any dialog.
//
// How a download is tied to its frame: a navigation that turned into one
// carries the navigation decision's user gesture; a link's own download
// (<a download>) names an address of the origin of the frame that started it
// (the engine ignores the attribute for other origins, and a blob: address
// carries its creator's origin), so a click in a frame of that origin, made
// within `click_lifetime` and not used by an earlier download, lets one
// download through. A data: address has no origin: it needs a click on that
// very link, or in a frame of the top page's origin.
//
// Loop thread only; no engine types.
class DownloadGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds click_lifetime{5};

  // A navigation action of any frame of the webview was decided.
  void navigation_decided(std::string_view url, UserGesture gesture);
  // The user clicked in a frame whose document has `frame_origin`; `link` is
  // the address of the link clicked, empty when the click was on no link.
  void user_clicked(std::string_view frame_origin, std::string_view link, Clock::time_point now);

  // A download of `url` began while the webview showed `top_url`. A click
  // that lets it through is used up.
  [[nodiscard]] DownloadVerdict judge(std::string_view url, std::string_view top_url, DownloadStart start,
                                      Clock::time_point now);

 private:
  struct Action {
    std::string url;
    UserGesture gesture = UserGesture::absent;
  };
  struct Click {
    std::string origin;
    std::string link;
    Clock::time_point at;
  };
  [[nodiscard]] const Action* decision_for(std::string_view url) const;
  [[nodiscard]] DownloadVerdict judge_frame_navigation(const std::string& origin, const std::string& top_origin,
                                                       const Action* decision) const;
  [[nodiscard]] bool use_click(std::string_view url, const std::string& origin, const std::string& top_origin,
                               Clock::time_point now);

  static constexpr std::size_t remembered_actions = 32;
  static constexpr std::size_t remembered_clicks = 8;
  std::deque<Action> actions_;  // newest last
  std::deque<Click> clicks_;    // newest last
};

}  // namespace kelo::shell
