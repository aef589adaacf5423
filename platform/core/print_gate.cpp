#include "platform/core/print_gate.h"

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

using url::opaque_origin;

}  // namespace

bool PrintGate::awaited(Clock::time_point now) const noexcept {
  // A clock that went back gives no answer a longer life.
  return let_through_ && now >= *let_through_ && now - *let_through_ <= answer_bound;
}

PrintAnswer PrintGate::asked(const PrintRequester& requester, std::string_view top_url, PrintDialogState dialogs,
                             UserClicks& clicks, Clock::time_point now) {
  if (dialogs == PrintDialogState::open || awaited(now)) return PrintAnswer::refuse;
  bool consent = requester.frame == PrintRequester::Frame::main;
  if (!consent) {
    // Parsed again: the frame's own text of its origin compares with the top page's.
    const std::string origin = url::origin_of(requester.origin);
    consent = (origin != opaque_origin && origin == url::origin_of(top_url)) || clicks.take_in_frame(origin, now);
  }
  if (!consent) return PrintAnswer::refuse;
  let_through_ = now;
  return PrintAnswer::print;
}

PrintVerdict PrintGate::engine_asked(PrintDialogState dialogs, Clock::time_point now) noexcept {
  const bool let_through = awaited(now);
  let_through_.reset();
  return let_through && dialogs == PrintDialogState::none_open ? PrintVerdict::open_dialog : PrintVerdict::ignore;
}

}  // namespace kelo::shell
