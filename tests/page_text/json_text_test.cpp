// Lone surrogate escapes in page JSON: replaced inside strings, and nothing
// else changed, however the text is escaped or broken.
#include "platform/core/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kelo::shell {
namespace {

TEST(ReplaceLoneSurrogateEscapes, Table) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain text", R"({"a":"b"})", R"({"a":"b"})"},
      {"lone high half", R"(["x\ud800y"])", R"(["x\ufffdy"])"},
      {"lone low half", R"(["\uDC00"])", R"(["\ufffd"])"},
      {"high half before a non-surrogate escape", R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {"two high halves then a low one", R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      {"pair kept", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {"in a key", R"({"\udfff":1})", R"({"\ufffd":1})"},
      {"an escaped backslash is not an escape", R"(["\\ud800"])", R"(["\\ud800"])"},
      {"an escaped quote does not end the string", R"(["\"\ud800"])", R"(["\"\ufffd"])"},
      {"outside strings nothing changes", R"(\ud800)", R"(\ud800)"},
      {"broken escape left to the parser", R"(["\ud80"])", R"(["\ud80"])"},
      {"cut off after a backslash", R"(["\)", R"(["\)"},
      {"cut off inside a high half", R"(["\ud8)", R"(["\ud8)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.expected) << c.name;
  }
}

TEST(ReplaceLoneSurrogateEscapes, TheRepairedTextParses) {
  const std::string repaired = replace_lone_surrogate_escapes(R"({"title":"a\ud800b","body":"\udc00\ud800"})");
  // Passing false for exceptions makes a parse error yield a discarded value instead of throwing,
  // so the assertion below can print the repaired text.
  auto parsed = nlohmann::json::parse(repaired, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << repaired;
  // The literal is split because `b` is a hex digit. Written as one literal, `\xBDb` would be read
  // as a single escape.
  EXPECT_EQ(parsed["title"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(parsed["body"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelo::shell
