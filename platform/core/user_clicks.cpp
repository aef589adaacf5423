#include "platform/core/user_clicks.h"

#include <iterator>

#include "platform/url/url.h"

namespace kelo::shell {

using url::opaque_origin;

void UserClicks::clicked(std::string_view frame_origin, std::string_view link, Clock::time_point now) {
  // The frame's own text of its origin; parsed again, so that it compares
  // with origins taken from addresses.
  clicks_.push_back({url::origin_of(frame_origin), std::string(link), now});
  if (clicks_.size() > remembered) clicks_.pop_front();
}

template <typename Match>
bool UserClicks::take(Clock::time_point now, const Match& matches) {
  for (auto it = clicks_.rbegin(); it != clicks_.rend(); ++it) {
    // A clock that went back gives no click a longer life.
    if (now < it->at || now - it->at > lifetime) continue;
    if (!matches(*it)) continue;
    clicks_.erase(std::next(it).base());
    return true;
  }
  return false;
}

bool UserClicks::take_in_frame(std::string_view origin, Clock::time_point now) {
  if (origin.empty() || origin == opaque_origin) return false;
  return take(now, [&](const Click& click) { return click.origin == origin; });
}

bool UserClicks::take_on_link(std::string_view url, Clock::time_point now) {
  if (url.empty()) return false;
  return take(now, [&](const Click& click) { return click.link == url; });
}

}  // namespace kelo::shell
