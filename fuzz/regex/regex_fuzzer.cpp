// Compiles arbitrary text as a regular expression, both case modes, and runs
// it over the text and over a URL-like input with a small step budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regex/regexp.h"
#include "platform/regex/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the pattern, the rest the input (all of it without one).
  const std::size_t newline = text.find('\n');
  const std::u32string pattern = kelo::regex::to_code_points(text.substr(0, newline));
  const std::u32string input =
      kelo::regex::to_code_points(newline == std::string_view::npos ? text : text.substr(newline + 1));
  for (auto mode : {kelo::regex::RegExpCase::sensitive, kelo::regex::RegExpCase::insensitive}) {
    auto re = kelo::regex::RegExp::compile(pattern, mode);
    if (!re) continue;
    auto r = re->exec(input, 100000);
    if (r.status == kelo::regex::RegExpStatus::match) {
      // Every span a match reports lies within the input, in order.
      if (r.match.groups.size() != re->capture_count() + 1) __builtin_trap();
      for (const auto& g : r.match.groups) {
        if (g && (g->first > g->second || g->second > input.size())) __builtin_trap();
      }
    }
    (void)re->exec(U"https://example.com/a/b?c#d", 100000);
  }
  return 0;
}
