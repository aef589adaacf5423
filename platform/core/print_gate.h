// Who may open the print dialog in one webview, so that neither a page nor a
// frame of another site embedded in it can put a dialog over the window
// without the user asking for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/user_clicks.h"

namespace kelo::shell {

// The frame whose print() asks, as the web process tells it: the document
// it shows at the moment it asks, which the web process has tied to the
// print() called (a print() taken from an earlier document asks nothing).
struct PrintRequester {
  enum class Frame { main, sub };
  Frame frame = Frame::sub;
  std::string origin;  // the document's serialised origin
};

enum class PrintDialogState { none_open, open };
// The answer to a frame's ask: on print, the web process asks the engine to
// print that same document.
enum class PrintAnswer { print, refuse };
enum class PrintVerdict { open_dialog, ignore };

// The rule, per webview, fed on the loop thread. The engine's request to
// print names no frame, so it counts only as the one the program let
// through:
// 1. A frame's print() asks first (asked()) and is answered at once. While
//    a print dialog is open, or one was let through and its request has not
//    come, it is refused; the top page, and frames of its origin, print; a
//    frame of another origin only from the user's own click in a frame of
//    that origin (UserClicks: within its lifetime, used once).
// 2. The engine's first request within `answer_bound` after a "print"
//    answer opens the dialog (engine_asked()). Every other request does
//    nothing: one no ask was answered for (document.execCommand('print'), a
//    frame whose scripts are off), a second one, a late one. An answer the
//    web process does not carry out (its document went before the answer
//    came) is dropped when it says so (withdrawn()), else at the bound.
class PrintGate {
 public:
  using Clock = UserClicks::Clock;
  // The web process asks the engine to print as the answer arrives, and the
  // engine's request comes straight back: the bound only allows for a busy
  // machine.
  static constexpr std::chrono::seconds answer_bound{3};

  // A frame asks to print while the view shows `top_url`.
  [[nodiscard]] PrintAnswer asked(const PrintRequester& requester, std::string_view top_url, PrintDialogState dialogs,
                                  UserClicks& clicks, Clock::time_point now);
  // The web process did not ask the engine after a "print" answer.
  void withdrawn() noexcept { let_through_.reset(); }
  // The engine asks to print. A request let through is used up, whatever
  // the verdict.
  [[nodiscard]] PrintVerdict engine_asked(PrintDialogState dialogs, Clock::time_point now) noexcept;

 private:
  [[nodiscard]] bool awaited(Clock::time_point now) const noexcept;

  std::optional<Clock::time_point> let_through_;  // when the last "print" answer was given
};

}  // namespace kelo::shell
