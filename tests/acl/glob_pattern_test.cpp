/*
 * Tests the glob compiler and matcher. A pattern must match the whole subject, case-sensitively
 * and byte for byte outside its wildcards. "?" takes one UTF-8 code point, bracket classes accept
 * "!" or "^" for negation, and backslash escapes the next character. Malformed patterns are
 * refused with a specific error. A randomised comparison with the C library's fnmatch checks the
 * same rules over many ASCII patterns.
 */
#include "platform/acl/glob_pattern.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelo::acl {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  std::string subject;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class GlobMatchTest : public ::testing::TestWithParam<MatchCase> {};

// The compiled pattern keeps its source text unchanged, and this is checked alongside the match
// result.
TEST_P(GlobMatchTest, MatchesWholeSubject) {
  const MatchCase& c = GetParam();
  const auto pattern = compile_glob(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << describe(pattern.error());
  EXPECT_EQ(pattern->text(), c.pattern);
  EXPECT_EQ(pattern->matches(c.subject), c.matches)
      << "pattern \"" << c.pattern << "\" subject \"" << c.subject << "\"";
}

// The embedded-NUL case passes an 11-byte std::string, so stopping at the NUL would make it match.
// A leading "]" in a class is literal. The 200-letter subject has no "b", so "*a*a*a*a*b" must
// fail after trying many ways to place its stars.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatchTest,
    ::testing::Values(
        MatchCase{"literal_exact", "workspace", "workspace", true},
        MatchCase{"literal_other_label", "workspace", "connection", false},
        MatchCase{"literal_is_not_prefix", "workspace", "workspace2", false},
        MatchCase{"literal_is_not_suffix", "workspace", "myworkspace", false},
        MatchCase{"literal_case_sensitive", "workspace", "Workspace", false},
        MatchCase{"literal_empty_subject", "workspace", "", false},
        MatchCase{"literal_embedded_nul", "workspace", std::string("workspace\0x", 11), false},
        MatchCase{"empty_matches_empty", "", "", true}, MatchCase{"empty_rejects_text", "", "a", false},
        MatchCase{"star_alone_empty", "*", "", true}, MatchCase{"star_alone_any", "*", "main/settings:1", true},
        MatchCase{"star_prefix", "work*", "workspace", true}, MatchCase{"star_prefix_exact", "work*", "work", true},
        MatchCase{"star_prefix_wrong", "work*", "wor", false},
        MatchCase{"star_middle_backtracks", "a*b*c", "aXbYbZc", true},
        MatchCase{"star_middle_missing_tail", "a*b*c", "aXbYbZ", false},
        MatchCase{"stars_collapse", "a***b", "ab", true}, MatchCase{"question_one_char", "w?rk", "work", true},
        MatchCase{"question_not_zero", "w?rk", "wrk", false},
        MatchCase{"question_one_code_point", "?", "\xc3\xa9", true},
        MatchCase{"question_not_two_code_points", "?", "ab", false},
        MatchCase{"class_member", "win[0-9]", "win7", true}, MatchCase{"class_non_member", "win[0-9]", "winx", false},
        MatchCase{"class_list", "[abc]", "b", true}, MatchCase{"class_negated_bang", "[!abc]", "b", false},
        MatchCase{"class_negated_caret", "[^abc]", "d", true},
        MatchCase{"class_leading_bracket_literal", "[]a]", "]", true},
        MatchCase{"class_trailing_dash_literal", "[a-]", "-", true},
        MatchCase{"class_escaped_bracket", "[\\]]", "]", true},
        MatchCase{"class_non_ascii_range", "[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
        MatchCase{"escape_star_literal", "a\\*", "a*", true}, MatchCase{"escape_star_not_wild", "a\\*", "ab", false},
        MatchCase{"escape_question_literal", "\\?", "x", false},
        MatchCase{"invalid_utf8_byte_matches_itself", "a\xff", "a\xff", true},
        MatchCase{"invalid_utf8_byte_differs", "a\xff", "a\xfe", false},
        MatchCase{"star_long_subject", "*a*a*a*a*b", std::string(200, 'a'), false}),
    [](const auto& p) { return std::string(p.param.name); });

struct ErrorCase {
  const char* name;
  const char* pattern;
  GlobError error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class GlobErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GlobErrorTest, IsRejected) {
  const ErrorCase& c = GetParam();
  const auto pattern = compile_glob(c.pattern);
  ASSERT_FALSE(pattern.has_value()) << "pattern \"" << c.pattern << "\" compiled";
  EXPECT_EQ(pattern.error(), c.error);
  EXPECT_FALSE(describe(pattern.error()).empty());
}

// A "]" right after "[" or "[!" is literal, so "[]" and "[!]" never close. A backslash ending the
// text, even inside a class, has nothing to escape.
INSTANTIATE_TEST_SUITE_P(Cases, GlobErrorTest,
                         ::testing::Values(ErrorCase{"unclosed_class", "win[0-9", GlobError::unclosed_class},
                                           ErrorCase{"only_bracket", "[", GlobError::unclosed_class},
                                           ErrorCase{"bracket_then_close_only", "[]", GlobError::unclosed_class},
                                           ErrorCase{"negated_close_only", "[!]", GlobError::unclosed_class},
                                           ErrorCase{"reversed_range", "[z-a]", GlobError::invalid_range},
                                           ErrorCase{"trailing_backslash", "abc\\", GlobError::dangling_escape},
                                           ErrorCase{"backslash_in_class_end", "[a\\", GlobError::dangling_escape}),
                         [](const auto& p) { return std::string(p.param.name); });

// The C library's matcher agrees on every ASCII pattern that compiles: this
// catches backtracking and class-parsing faults that hand-picked cases miss.
TEST(GlobPatternTest, AgreesWithFnmatchOnRandomAsciiPatterns) {
  // A fixed seed makes every run draw the same patterns, so a failure repeats.
  std::mt19937 rng(20240611);
  // The alphabet is mostly special characters, so drawn patterns are dense in wildcards, classes
  // and escapes.
  const std::string pattern_alphabet = "ab*?[]!^-\\";
  // Subjects hold characters that are literal in some patterns and meaningful in others, such as
  // class bounds, negation marks and the backslash.
  const std::string subject_alphabet = "ab-]!^\\";
  auto random_text = [&rng](const std::string& alphabet, std::size_t max_len) {
    std::string out(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), ' ');
    for (char& c : out) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return out;
  };
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern_text = random_text(pattern_alphabet, 8);
    const auto pattern = compile_glob(pattern_text);
    // Patterns the compiler refuses are skipped, since fnmatch has its own handling of malformed
    // text.
    if (!pattern) continue;
    for (int j = 0; j < 8; ++j) {
      const std::string subject = random_text(subject_alphabet, 8);
      // With flags 0, fnmatch treats "/" and a leading "." as ordinary characters and lets
      // backslash escape, the same rules the compiler follows.
      const bool expected = fnmatch(pattern_text.c_str(), subject.c_str(), 0) == 0;
      ASSERT_EQ(pattern->matches(subject), expected)
          << "pattern \"" << pattern_text << "\" subject \"" << subject << "\"";
      ++compared;
    }
  }
  // Guards against a run in which every pattern was refused and nothing was compared.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace kelo::acl
