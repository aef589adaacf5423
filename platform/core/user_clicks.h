// The user's own clicks in the frames of one webview, for the rules that let
// a frame of another origin do something only when the user asked for it
// (start a download, open the print dialog): a click in a frame of origin O
// is good for one such thing, asked within `lifetime`.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace kelo::shell {

// Loop thread only; no engine types.
class UserClicks {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds lifetime{5};

  // A trusted click in a frame whose document has `frame_origin`; `link` is
  // the address of the link clicked, empty when the click was on no link.
  void clicked(std::string_view frame_origin, std::string_view link, Clock::time_point now);

  // Uses up the newest click still good at `now` made in a frame of
  // `origin`. A frame of an opaque origin ("null") cannot be told from
  // another one: its clicks count for none.
  [[nodiscard]] bool take_in_frame(std::string_view origin, Clock::time_point now);
  // Uses up the newest click still good at `now` made on a link to `url`.
  [[nodiscard]] bool take_on_link(std::string_view url, Clock::time_point now);

 private:
  struct Click {
    std::string origin;
    std::string link;
    Clock::time_point at;
  };
  template <typename Match>
  bool take(Clock::time_point now, const Match& matches);

  static constexpr std::size_t remembered = 8;
  std::deque<Click> clicks_;  // newest last
};

}  // namespace kelo::shell
