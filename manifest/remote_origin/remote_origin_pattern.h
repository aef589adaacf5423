// The remote origin of the workspace notifications grant: every page served
// over https from the service host, at the default port, under any path.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/remote_origin_pattern.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::manifest {

// "https://" + the service host + "/*".
std::string remote_origin_pattern_text();

// Compiles the grant's pattern text anew on each call: a new compiled pattern
// with its own reference count and a new copy of the text.
[[nodiscard]] kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern();

// The same for any constructor string: split it (lenient tokenizer), refuse a
// relative text, widen an absent or empty search and hash to "*" and an
// absent, empty or "/" pathname to "*", then compile with ignore case off.
[[nodiscard]] kelo::Result<kelo::url::RemoteOriginPattern, kelo::url::UrlPatternError> parse_remote_origin_pattern_text(
    std::string_view text);

std::string describe_remote_origin_error(const kelo::url::UrlPatternError& error);

}  // namespace kelo::manifest
