#include "platform/core/print_gate.h"

#include <utility>

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

constexpr std::string_view opaque_origin = "null";

}  // namespace

void PrintGate::requested(PrintRequester requester) { pending_ = std::move(requester); }

PrintVerdict PrintGate::judge(std::string_view top_url, PrintDialogState dialogs, UserClicks& clicks,
                              UserClicks::Clock::time_point now) {
  const std::optional<PrintRequester> requester = std::exchange(pending_, std::nullopt);
  if (!requester) return PrintVerdict::ignore;
  if (dialogs == PrintDialogState::open) return PrintVerdict::ignore;
  if (requester->frame == PrintRequester::Frame::main) return PrintVerdict::open_dialog;
  // Parsed again: the frame's own text of its origin compares with the top page's.
  const std::string origin = url::origin_of(requester->origin);
  const std::string top_origin = url::origin_of(top_url);
  if (origin != opaque_origin && origin == top_origin) return PrintVerdict::open_dialog;
  return clicks.take_in_frame(origin, now) ? PrintVerdict::open_dialog : PrintVerdict::ignore;
}

}  // namespace kelo::shell
