// Rules for downloads that every backend shares: the name offered in the
// save dialog, and which frames may start one without the user.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kelo::shell {

// The file name offered for a download: the last part of what the server or
// the address suggested, without folder parts, control characters or
// leading dots (no hidden files, no ".."), at most 255 bytes. "download"
// when nothing is left.
[[nodiscard]] std::string sanitize_download_name(std::string_view suggested);

// Decides whether a frame's response that would become a download may go on
// to ask the user. A frame whose address is of another origin than the
// top-level page (an embedded third party) may start one only from a user's
// click. Fed by one webview's events, on the loop thread.
class FrameDownloadGate {
 public:
  // A navigation action of any frame of the webview was decided.
  void navigation_decided(std::string_view url, bool user_gesture);
  // A response of a frame (not the main frame) would become a download.
  [[nodiscard]] bool frame_download_allowed(std::string_view top_url, std::string_view url) const;

 private:
  struct Action {
    std::string url;
    bool user_gesture = false;
  };
  static constexpr std::size_t remembered = 32;
  std::deque<Action> actions_;  // newest last
};

}  // namespace kelo::shell
