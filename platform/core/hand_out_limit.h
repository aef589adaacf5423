// Which addresses a webview may hand to the system's default handler, so
// that neither the page nor a frame of another site embedded in it can flood
// it: the one limit for requests for a new window (window.open, a link with
// a new-window target) and for the main frame's navigations stopped because
// they leave the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/user_gesture.h"

namespace kelo::shell {

enum class HandOutVerdict { hand_out, drop };

// The rule, per webview, fed on the loop thread:
// - a request made while the user's own click or key press in a document is
//   handled (the engine's gesture flag together with that input, seen in a
//   document of the requester's origin) is handed out, one per input;
// - any other request counts as made by the page itself: at most one is
//   handed out per second (counting the ones a click let out), the rest are
//   dropped. A new window asked for from a document of another origin than
//   the top-level page's, or with no origin to tell (the page sent no
//   referrer), gets none.
// A new window's requester is the origin of the request's referrer, which the
// engine fills from the requesting document and a page can only withhold. A
// main-frame navigation's referrer is no guide (the engine drops it going
// from https to http); one asked for by a frame of another origin without
// the user's input in it is stopped in the web process, and never reaches
// this limit.
class HandOutLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // An input is good for a request this long; the engine's own gesture
  // flag ends sooner.
  static constexpr Clock::duration input_lasts = std::chrono::seconds(5);
  // Requests the page makes by itself: one per this interval.
  static constexpr Clock::duration unprompted_interval = std::chrono::seconds(1);

  // The user pressed a mouse button or a key in a document of `origin`
  // (its serialised origin, as the document's location gives it).
  void user_input(std::string_view origin, Clock::time_point now);

  // A new window. `top_url`: the top-level page's address; `referrer`: the
  // request's Referer header, empty when it had none.
  [[nodiscard]] HandOutVerdict judge(std::string_view top_url, std::string_view referrer, UserGesture gesture,
                                     Clock::time_point now);

  // The engine asked whether a navigation to `url` (of any frame) may go,
  // with its gesture flag. The newest few are kept for `judge_navigation`.
  void navigation_decided(std::string_view url, UserGesture gesture);
  // A main-frame navigation to `url` that leaves the service, about to be
  // handed out: its gesture is the one the engine gave when it asked.
  [[nodiscard]] HandOutVerdict judge_navigation(std::string_view url, Clock::time_point now);

 private:
  struct Input {
    std::string origin;
    Clock::time_point at;
  };
  HandOutVerdict unprompted(Clock::time_point now);

  static constexpr std::size_t navigations_kept = 16;

  std::optional<Input> input_;  // the newest input not yet used by a request
  std::optional<Clock::time_point> last_unprompted_;
  std::deque<std::pair<std::string, UserGesture>> navigations_;  // newest last, by address without fragment
};

}  // namespace kelo::shell
