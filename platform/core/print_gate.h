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

// The frame that called print(), as the web process tells it around the
// engine's own request to print.
struct PrintRequester {
  enum class Frame { main, sub };
  Frame frame = Frame::sub;
  std::string origin;  // the document's serialised origin
};

enum class PrintDialogState { none_open, open };
// wait_for_requester: nobody has told who asked yet; keep the request until
// requested() judges it.
enum class PrintVerdict { open_dialog, ignore, wait_for_requester };

// The rule, per webview, fed on the loop thread:
// - a request nobody is known to have made (no note of who asked within
//   `pairing` of it) does nothing;
// - while a print dialog is open, another request does nothing;
// - the top page, and frames of its origin, print as they ask;
// - a frame of another origin only from the user's own click in a frame of
//   that origin (UserClicks: within its lifetime, used once).
//
// Who asked and the request travel on one connection, the note first, but
// the request is a synchronous message that the UI process may take ahead
// of the note still queued before it. So either may come first: a request
// waits for its note for `pairing` at most; a note waits for its request as
// long as it takes, since the engine holds print() back until the document
// has loaded.
class PrintGate {
 public:
  using Clock = UserClicks::Clock;
  static constexpr std::chrono::seconds pairing{2};

  // The engine asks to print while the view shows `top_url`. A note told
  // before is used up, whatever the verdict.
  [[nodiscard]] PrintVerdict judge(std::string_view top_url, PrintDialogState dialogs, UserClicks& clicks,
                                   Clock::time_point now);

  // The web process tells who called print(). The verdict on the request
  // that came first and still waits; nullopt when none waits (the note is
  // kept for the request that follows, and a request kept before is
  // dropped).
  [[nodiscard]] std::optional<PrintVerdict> requested(PrintRequester requester, std::string_view top_url,
                                                      PrintDialogState dialogs, UserClicks& clicks,
                                                      Clock::time_point now);

 private:
  std::optional<PrintRequester> told_;
  std::optional<Clock::time_point> waiting_since_;  // a request without its note
};

}  // namespace kelo::shell
