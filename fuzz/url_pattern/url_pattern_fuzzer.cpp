// Builds URL patterns from arbitrary text (constructor strings with and
// without a base URL, and component texts), then matches them. The regular
// expressions on their own have fuzz/regex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url_pattern.h"

namespace {

void exercise(const kelo::url::UrlPattern& pattern, const std::string& text) {
  (void)pattern.test(text);
  (void)pattern.exec(text, std::string_view("https://example.com/a/b?c#d"));
  (void)pattern.test(std::string("https://user:pw@example.com:8080/foo/bar?q=1#h"));
  kelo::url::UrlPatternInit input;
  input.pathname = text;
  input.hostname = text;
  (void)pattern.exec(input);
  if (auto url = kelo::url::parse("https://example.com/" + text)) (void)pattern.matches(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto p = kelo::url::UrlPattern::create(text)) exercise(*p, text);
  if (auto p = kelo::url::UrlPattern::create(text, std::string_view("https://example.com/base/"),
                                             kelo::url::UrlPatternOptions{true})) {
    exercise(*p, text);
  }

  // Lines as component texts, in the standard's order.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  kelo::url::UrlPatternInit init;
  std::optional<std::string>* slots[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                         &init.port,     &init.pathname, &init.search,   &init.hash};
  for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
    if (lines[i] != "-") *slots[i] = lines[i];
  }
  if (auto p = kelo::url::UrlPattern::create(init)) exercise(*p, text);
  return 0;
}
