// The regular-expression engine behind URL Pattern components: JavaScript
// "v"-flag syntax and matching semantics on the constructs URL Pattern
// generates and that custom groups use.
#include "platform/regex/regexp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/regex/utf8.h"

namespace {

using kelo::regex::RegExp;
using kelo::regex::RegExpCase;
using kelo::regex::RegExpStatus;
using kelo::regex::to_code_points;
using kelo::regex::to_utf8;

// Capture texts of a match, "<undefined>" for a group that did not take part.
std::optional<std::vector<std::string>> run(const std::string& pattern, const std::string& input,
                                            RegExpCase mode = RegExpCase::sensitive) {
  // Both the pattern and the input are turned into code points, so the offsets in a match count
  // code points, not UTF-8 bytes.
  auto re = RegExp::compile(to_code_points(pattern), mode);
  // A compile failure gives a one-element result instead of `nullopt`, so a case expecting "no
  // match" fails when the pattern does not compile.
  if (!re) return std::vector<std::string>{"<syntax error>"};
  const std::u32string in = to_code_points(input);
  auto r = re->exec(in);
  // Any status other than `match` gives `nullopt`, including `exhausted`.
  if (r.status != RegExpStatus::match) return std::nullopt;
  std::vector<std::string> out;
  // Group 0 is the whole match. Each group is an optional start/end pair of code-point offsets.
  // For example, "bbb" in "abbbc" is offsets 1 to 4, which slice back to "bbb" in UTF-8.
  for (const auto& g : r.match.groups) {
    out.push_back(g ? to_utf8(std::u32string_view(in).substr(g->first, g->second - g->first)) : "<undefined>");
  }
  return out;
}

struct MatchCase {
  const char* name;
  std::string pattern;
  std::string input;
  // A vector holds group 0 first, then each capture group in order.
  std::optional<std::vector<std::string>> expected;  // nullopt: no match
  RegExpCase mode = RegExpCase::sensitive;
};

using V = std::vector<std::string>;

TEST(RegExp, MatchesLikeJavaScript) {
  // In "lookbehind captures", the expected groups are "1" and "053", not "105" and "3". The
  // lookbehind matches leftwards from the end, so its second group is greedy first and keeps all
  // but one digit. In "captures reset each iteration", the `a` captured by the first pass is
  // cleared when the second pass takes `b`.
  const std::vector<MatchCase> cases = {
      {"literal anchored", "^abc$", "abc", V{"abc"}},
      {"anchored rejects longer", "^abc$", "abcd", std::nullopt},
      {"unanchored finds first", "b+", "abbbc", V{"bbb"}},
      {"alternation prefers left", "^(a|ab)", "abc", V{"a", "a"}},
      {"lazy segment wildcard", "^(?:\\/([^\\/]+?))(?:\\/([^\\/]+?))?$", "/foo/bar", V{"/foo/bar", "foo", "bar"}},
      {"optional group undefined", "^(?:\\/([^\\/]+?))?$", "", V{"", "<undefined>"}},
      {"greedy star backtracks", "^(.*)b$", "aabab", V{"aabab", "aaba"}},
      {"lazy star", "^(.*?)(b.*)$", "aabab", V{"aabab", "aa", "bab"}},
      {"counted repeat", "^a{2,3}$", "aaa", V{"aaa"}},
      {"counted repeat too many", "^a{2,3}$", "aaaa", std::nullopt},
      {"exact count", "^(?:ab){2}$", "abab", V{"abab"}},
      {"open count", "^a{2,}$", "aaaaa", V{"aaaaa"}},
      {"repeat gives back down to its minimum", "^(a{2,3})ab$", "aaab", V{"aaab", "aa"}},
      {"repeat never gives back below its minimum", "^(a{2,3})ab$", "aab", std::nullopt},
      {"captures reset each iteration", "^(?:(a)|b)+$", "ab", V{"ab", "<undefined>"}},
      {"empty iteration stops loop", "^(a*)*$", "b", std::nullopt},
      {"empty loop body matches empty", "^(a*)*$", "", V{"", "<undefined>"}},
      {"digit class", "^([0-9]+)$", "8080", V{"8080", "8080"}},
      {"negated class", "^[^.]+$", "example", V{"example"}},
      {"negated class rejects", "^[^.]+$", "a.b", std::nullopt},
      {"\\d \\w \\s", "^\\d\\w\\s$", "1_ ", V{"1_ "}},
      {"\\D rejects digit", "^\\D$", "5", std::nullopt},
      {"dot skips line terminators", "^.$", "\n", std::nullopt},
      {"dot matches a code point", "^.$", "\xF0\x9F\x98\x80", V{"\xF0\x9F\x98\x80"}},
      {"unicode literal", "^caf\xC3\xA9$", "caf\xC3\xA9", V{"caf\xC3\xA9"}},
      {"\\u{} escape", "^\\u{1F600}$", "\xF0\x9F\x98\x80", V{"\xF0\x9F\x98\x80"}},
      {"surrogate pair escape", "^\\uD83D\\uDE00$", "\xF0\x9F\x98\x80", V{"\xF0\x9F\x98\x80"}},
      {"hex escape", "^\\x41$", "A", V{"A"}},
      {"escaped slash", "^\\/$", "/", V{"/"}},
      {"named group", "^(?<x>a)(b)$", "ab", V{"ab", "a", "b"}},
      {"backreference", "^(a+)-\\1$", "aa-aa", V{"aa-aa", "aa"}},
      {"backreference mismatch", "^(a+)-\\1$", "aa-a", std::nullopt},
      {"named backreference", "^(?<q>['\"]).*\\k<q>$", "'x'", V{"'x'", "'"}},
      {"lookahead", "^a(?=b)", "ab", V{"a"}},
      {"negative lookahead", "^a(?!b)", "ab", std::nullopt},
      {"lookbehind", "(?<=\\$)\\d+", "cost $42", V{"42"}},
      {"negative lookbehind", "(?<!\\$)\\b\\d+", "$4 5", V{"5"}},
      {"lookbehind captures", "(?<=(\\d+)(\\d+))$", "1053", V{"", "1", "053"}},
      {"word boundary", "\\bfoo\\b", "a foo b", V{"foo"}},
      {"not word boundary", "\\Boo", "foo", V{"oo"}},
      {"class range", "^[a-f0-3]+$", "fa03", V{"fa03"}},
      {"set subtraction", "^[[a-z]--a]$", "a", std::nullopt},
      {"set subtraction keeps rest", "^[[a-z]--a]$", "z", V{"z"}},
      {"set intersection", "^[\\d&&[0-1]]$", "0", V{"0"}},
      {"set intersection excludes", "^[\\d&&[0-1]]$", "3", std::nullopt},
      {"nested negated class", "^[[^a]]$", "b", V{"b"}},
      {"string disjunction of single code points", "^[\\q{a|b}]$", "b", V{"b"}},
      {"property escape", "^\\p{Lu}\\P{Lu}$", "Ab", V{"Ab"}},
      {"script property", "^\\p{Script=Greek}+$", "\xCE\xB1\xCE\xB2", V{"\xCE\xB1\xCE\xB2"}},
      {"script property excludes", "^\\p{sc=Greek}$", "a", std::nullopt},
      {"category by long name", "^\\p{General_Category=Decimal_Number}+$", "42", V{"42"}},
      {"binary property", "^\\p{ASCII_Hex_Digit}+$", "aF9", V{"aF9"}},
      {"negated binary property", "^\\P{ASCII}$", "\xC3\xA9", V{"\xC3\xA9"}},
      {"ignore case literal", "^/foo$", "/FOO", V{"/FOO"}, RegExpCase::insensitive},
      {"ignore case class", "^[a-z]+$", "ABC", V{"ABC"}, RegExpCase::insensitive},
      {"ignore case negated class", "^[^a]$", "A", std::nullopt, RegExpCase::insensitive},
      {"case sensitive by default", "^/foo$", "/FOO", std::nullopt},
  };
  // The message shows the case name, the pattern between slashes and the input, so a failing row
  // can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.pattern, c.input, c.mode), c.expected)
        << c.name << ": /" << c.pattern << "/ on '" << c.input << "'";
  }
}

TEST(RegExp, RejectsWhatJavaScriptRejectsUnderTheVFlag) {
  // Each pattern here must fail to compile in sensitive mode. This covers escapes that the v-flag
  // syntax forbids, set-operator misuse inside classes, bad property names or values, and
  // constructs this engine does not accept, such as inline modifiers.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"identity escape of a letter", "\\m"},
      {"\\H", "\\H"},
      {"recursion syntax", "(?R)"},
      {"unterminated group", "(a"},
      {"unmatched paren", "a)"},
      {"nothing to repeat", "*a"},
      {"double quantifier", "a**"},
      {"lone brace", "a{"},
      {"lone closing bracket", "a]"},
      {"quantifier out of order", "a{3,2}"},
      {"quantified lookahead", "(?=a)*"},
      {"backreference to missing group", "(a)\\2"},
      {"missing named group", "\\k<nope>"},
      {"duplicate group name", "(?<a>x)(?<a>y)"},
      {"unescaped hyphen in class", "[a-]"},
      {"reserved double punctuator", "[a&&&b]"},
      {"mixed set operators", "[a-z&&b--c]"},
      {"unescaped paren in class", "[(]"},
      {"range out of order", "[z-a]"},
      {"class escape as range end", "[a-\\d]"},
      {"bad unicode escape", "\\u{110000}"},
      {"bad hex escape", "\\x4"},
      {"\\c without letter", "\\c1"},
      {"octal-like escape", "\\01"},
      {"unknown property", "\\p{Nope}"},
      {"unknown script", "\\p{Script=Nope}"},
      {"value on a binary property", "\\p{ASCII=Yes}"},
      {"empty property value", "\\p{gc=}"},
      {"unknown property key", "\\p{Block=Basic_Latin}"},
      {"inline modifier", "(?i:a)"},
      {"class string of several code points", "[\\q{ab}]"},
      {"escape at end", "a\\"},
  };
  for (const auto& [name, pattern] : cases) {
    // `compile` returns something testable as a boolean, and an empty value means a syntax error.
    EXPECT_FALSE(RegExp::compile(to_code_points(pattern), RegExpCase::sensitive)) << name << ": /" << pattern << "/";
  }
}

TEST(RegExp, NestingBeyondTheLimitIsASyntaxErrorNotACrash) {
  // 100000 nested groups, and below 100000 nested classes, must be refused as syntax errors rather
  // than exhausting the stack while parsing.
  const std::string deep = std::string(100000, '(') + std::string(100000, ')');
  EXPECT_FALSE(RegExp::compile(to_code_points(deep), RegExpCase::sensitive));
  const std::string deep_class = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(RegExp::compile(to_code_points(deep_class), RegExpCase::sensitive));
}

TEST(RegExp, CatastrophicBacktrackingStopsDeterministically) {
  // Nested quantifiers on a run of 'a' ending in 'b' cannot match, and trying every split grows
  // exponentially with the length of the run.
  auto re = RegExp::compile(to_code_points("^(a+)+$"), RegExpCase::sensitive);
  ASSERT_TRUE(re);
  const std::u32string input = to_code_points(std::string(40, 'a') + "b");
  const auto first = re->exec(input);
  const auto second = re->exec(input);
  // Both runs on the same input must stop with `exhausted`, the same result each time, rather than
  // a match or a plain no-match.
  EXPECT_EQ(first.status, RegExpStatus::exhausted);
  EXPECT_EQ(second.status, RegExpStatus::exhausted);
  // Without the evil suffix the same expression matches at once.
  EXPECT_EQ(re->exec(to_code_points(std::string(40, 'a'))).status, RegExpStatus::match);
}

TEST(RegExp, LongInputsNeedNoDeepRecursion) {
  // A full wildcard over a long path keeps its backtracking state on the heap.
  auto re = RegExp::compile(to_code_points("^(?:\\/(.*))$"), RegExpCase::sensitive);
  ASSERT_TRUE(re);
  // A one-million-character path, so backtracking state that grew the call stack per character
  // would overflow it.
  const std::string long_path = "/" + std::string(1000000, 'x');
  EXPECT_EQ(re->exec(to_code_points(long_path)).status, RegExpStatus::match);
}

TEST(RegExp, GroupKindsAreReported) {
  auto re = RegExp::compile(to_code_points("^(a)(?<n>b)(?:c)(d)$"), RegExpCase::sensitive);
  ASSERT_TRUE(re);
  // Only the three capturing groups count: neither group 0 nor the `(?:c)` group is included.
  EXPECT_EQ(re->capture_count(), 3u);
  // There is one flag per capturing group in order, and only the second one, `(?<n>b)`, is named.
  EXPECT_EQ(re->named_groups(), (std::vector<bool>{false, true, false}));
}

TEST(Utf8, IllFormedInputBecomesReplacementCharacters) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"lone continuation byte", "a\x80z"},
      {"truncated sequence", "a\xE2\x82z"},
      {"overlong encoding", "a\xC0\xAFz"},
      {"encoded surrogate", "a\xED\xA0\x80z"},
  };
  for (const auto& [name, input] : cases) {
    const std::u32string cps = to_code_points(input);
    // The test does not fix how many replacement characters each bad sequence becomes. It needs
    // only 'a' first, 'z' last and U+FFFD for everything between.
    ASSERT_GE(cps.size(), 3u) << name;
    EXPECT_EQ(cps.front(), U'a') << name;
    EXPECT_EQ(cps.back(), U'z') << name;
    for (std::size_t i = 1; i + 1 < cps.size(); ++i) EXPECT_EQ(cps[i], 0xFFFDu) << name;
  }
  // Well-formed text with a two-byte and a four-byte character must survive the round trip
  // unchanged.
  EXPECT_EQ(to_utf8(to_code_points("caf\xC3\xA9 \xF0\x9F\x98\x80")), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
