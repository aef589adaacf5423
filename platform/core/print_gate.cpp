#include "platform/core/print_gate.h"

#include <utility>

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

using url::opaque_origin;

PrintVerdict judge_requester(const PrintRequester& requester, std::string_view top_url, PrintDialogState dialogs,
                             UserClicks& clicks, UserClicks::Clock::time_point now) {
  if (dialogs == PrintDialogState::open) return PrintVerdict::ignore;
  if (requester.frame == PrintRequester::Frame::main) return PrintVerdict::open_dialog;
  // Parsed again: the frame's own text of its origin compares with the top page's.
  const std::string origin = url::origin_of(requester.origin);
  const std::string top_origin = url::origin_of(top_url);
  if (origin != opaque_origin && origin == top_origin) return PrintVerdict::open_dialog;
  return clicks.take_in_frame(origin, now) ? PrintVerdict::open_dialog : PrintVerdict::ignore;
}

}  // namespace

PrintVerdict PrintGate::judge(std::string_view top_url, PrintDialogState dialogs, UserClicks& clicks,
                              Clock::time_point now) {
  const std::optional<PrintRequester> requester = std::exchange(told_, std::nullopt);
  if (!requester) {
    waiting_since_ = now;  // an earlier request still waiting is dropped
    return PrintVerdict::wait_for_requester;
  }
  waiting_since_.reset();
  return judge_requester(*requester, top_url, dialogs, clicks, now);
}

std::optional<PrintVerdict> PrintGate::requested(PrintRequester requester, std::string_view top_url,
                                                 PrintDialogState dialogs, UserClicks& clicks, Clock::time_point now) {
  const std::optional<Clock::time_point> since = std::exchange(waiting_since_, std::nullopt);
  if (since && now - *since <= pairing) return judge_requester(requester, top_url, dialogs, clicks, now);
  told_ = std::move(requester);
  return std::nullopt;
}

}  // namespace kelo::shell
