#include "platform/core/popup_gate.h"

#include "platform/url/url.h"

namespace kelo::shell {

namespace {

constexpr std::string_view opaque = "null";

// An origin's own text parses as an address of that origin.
using url::origin_of;

}  // namespace

void PopupGate::user_input(std::string_view origin, Clock::time_point now) { input_ = Input{origin_of(origin), now}; }

PopupVerdict PopupGate::judge(std::string_view top_url, std::string_view referrer, UserGesture gesture,
                              Clock::time_point now) {
  // With no referrer the requester cannot be told; such a request is never
  // taken for the top-level page's own.
  const std::optional<std::string> requester =
      referrer.empty() ? std::nullopt : std::optional<std::string>(origin_of(referrer));

  if (gesture == UserGesture::present && input_ && now - input_->at <= input_lasts &&
      (!requester || *requester == input_->origin)) {
    input_.reset();  // one per click or key press
    return PopupVerdict::hand_out;
  }

  const std::string top = origin_of(top_url);
  const bool own_page = requester && *requester != opaque && *requester == top;
  if (!own_page) return PopupVerdict::drop;
  if (last_unprompted_ && now - *last_unprompted_ < unprompted_interval) return PopupVerdict::drop;
  last_unprompted_ = now;
  return PopupVerdict::hand_out;
}

}  // namespace kelo::shell
