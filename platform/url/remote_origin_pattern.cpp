#include "platform/url/remote_origin_pattern.h"

namespace kelo::url {

bool RemoteOriginPattern::matches(const Url& url) const { return pattern_ && pattern_->matches(url); }

}  // namespace kelo::url
