// A compiled URL pattern for the pages of a remote origin, together with the
// text it was compiled from.
//
// Copies share the compiled pattern (an atomically counted shared pointer) and
// copy the text. The pattern is immutable: matches() may run on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"
#include "platform/url/url_pattern_error.h"

namespace kelo::url {

class RemoteOriginPattern {
 public:
  RemoteOriginPattern(std::shared_ptr<const UrlPattern> pattern, std::string text)
      : pattern_(std::move(pattern)), text_(std::move(text)) {}

  // Whether every component of `url` matches the pattern.
  [[nodiscard]] bool matches(const Url& url) const;

  const std::shared_ptr<const UrlPattern>& pattern() const noexcept { return pattern_; }
  const std::string& text() const noexcept { return text_; }

 private:
  std::shared_ptr<const UrlPattern> pattern_;  // never null
  std::string text_;
};

// A remote origin pattern from a constructor string: split it (lenient
// tokenizer), refuse a relative text, widen an absent or empty search and hash
// to "*" and an absent, empty or "/" pathname to "*", then compile with ignore
// case off. Each call compiles anew.
[[nodiscard]] kelo::Result<RemoteOriginPattern, UrlPatternError> parse_remote_origin_pattern_text(
    std::string_view text);

std::string describe_remote_origin_error(const UrlPatternError& error);

}  // namespace kelo::url
