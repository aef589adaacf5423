// The remote origin of the workspace notifications grant: every page served
// over https from the service host, at the default port, under any path.
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/url/remote_origin_pattern.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::manifest {

// "https://" + the service host + "/*".
std::string remote_origin_pattern_text();

// Compiles the grant's pattern text anew on each call: a new compiled pattern
// with its own reference count and a new copy of the text.
[[nodiscard]] kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern();

}  // namespace kelo::manifest
