#include "platform/core/hand_out_limit.h"

#include <algorithm>

#include "platform/url/url.h"

namespace kelo::shell {

// An origin's own text parses as an address of that origin.
using url::origin_of;
using url::without_fragment;

void HandOutLimit::user_input(std::string_view origin, Clock::time_point now) {
  input_ = Input{origin_of(origin), now};
}

HandOutVerdict HandOutLimit::unprompted(Clock::time_point now) {
  if (last_unprompted_ && now - *last_unprompted_ < unprompted_interval) return HandOutVerdict::drop;
  last_unprompted_ = now;
  return HandOutVerdict::hand_out;
}

HandOutVerdict HandOutLimit::judge(std::string_view top_url, std::string_view referrer, UserGesture gesture,
                                   Clock::time_point now) {
  // With no referrer the requester cannot be told; such a request is never
  // taken for the top-level page's own.
  const std::optional<std::string> requester =
      referrer.empty() ? std::nullopt : std::optional<std::string>(origin_of(referrer));

  if (gesture == UserGesture::present && input_ && now - input_->at <= input_lasts &&
      (!requester || *requester == input_->origin)) {
    input_.reset();  // one per click or key press
    // What the same handler asks for next is the page's own.
    last_unprompted_ = now;
    return HandOutVerdict::hand_out;
  }

  const std::string top = origin_of(top_url);
  const bool own_page = requester && *requester != url::opaque_origin && *requester == top;
  if (!own_page) return HandOutVerdict::drop;
  return unprompted(now);
}

void HandOutLimit::navigation_decided(std::string_view url, UserGesture gesture) {
  if (navigations_.size() == navigations_kept) navigations_.pop_front();
  navigations_.emplace_back(std::string(without_fragment(url)), gesture);
}

HandOutVerdict HandOutLimit::judge_navigation(std::string_view url, Clock::time_point now) {
  const std::string_view key = without_fragment(url);
  auto it =
      std::find_if(navigations_.rbegin(), navigations_.rend(), [&](const auto& entry) { return entry.first == key; });
  const UserGesture gesture = it == navigations_.rend() ? UserGesture::absent : it->second;
  if (gesture == UserGesture::present && input_ && now - input_->at <= input_lasts) {
    input_.reset();
    last_unprompted_ = now;
    return HandOutVerdict::hand_out;
  }
  return unprompted(now);
}

}  // namespace kelo::shell
