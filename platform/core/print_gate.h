// Who may open the print dialog in one webview, so that neither a page nor a
// frame of another site embedded in it can put a dialog over the window
// without the user asking for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/user_clicks.h"

namespace kelo::shell {

// The frame that called print(), as the web process tells it just before the
// engine's own request to print arrives.
struct PrintRequester {
  enum class Frame { main, sub };
  Frame frame = Frame::sub;
  std::string origin;  // the document's serialised origin
};

enum class PrintDialogState { none_open, open };
enum class PrintVerdict { open_dialog, ignore };

// The rule, per webview, fed on the loop thread:
// - a request nobody is known to have made (no requester told before it)
//   does nothing;
// - while a print dialog is open, another request does nothing;
// - the top page, and frames of its origin, print as they ask;
// - a frame of another origin only from the user's own click in a frame of
//   that origin (UserClicks: within its lifetime, used once).
class PrintGate {
 public:
  // The web process tells who called print(); the request follows.
  void requested(PrintRequester requester);

  // The engine asks to print while the view shows `top_url`. The requester
  // told before is used up, whatever the verdict.
  [[nodiscard]] PrintVerdict judge(std::string_view top_url, PrintDialogState dialogs, UserClicks& clicks,
                                   UserClicks::Clock::time_point now);

 private:
  std::optional<PrintRequester> pending_;
};

}  // namespace kelo::shell
