// Which requests for a new window (window.open, a link with a new-window
// target) a webview may hand on, so that neither the page nor a frame of
// another site embedded in it can flood the system's default handler.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/user_gesture.h"

namespace kelo::shell {

enum class PopupVerdict { hand_out, drop };

// The rule, per webview, fed on the loop thread:
// - a request made while the user's own click or key press in a document is
//   handled (the engine's gesture flag together with that input, seen in a
//   document of the requester's origin) is handed out, one per input;
// - any other request counts as made by the page itself: from a document of
//   the top-level page's origin at most one is handed out per second, the
//   rest are dropped; from any other origin, or with no origin to tell
//   (the page sent no referrer), none.
// The requester's origin is the one of the request's referrer, which the
// engine fills from the requesting document and a page can only withhold.
class PopupGate {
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

  // `top_url`: the top-level page's address; `referrer`: the request's
  // Referer header, empty when it had none.
  [[nodiscard]] PopupVerdict judge(std::string_view top_url, std::string_view referrer, UserGesture gesture,
                                   Clock::time_point now);

 private:
  struct Input {
    std::string origin;
    Clock::time_point at;
  };
  std::optional<Input> input_;  // the newest input not yet used by a request
  std::optional<Clock::time_point> last_unprompted_;
};

}  // namespace kelo::shell
