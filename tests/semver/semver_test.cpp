/*
 * Table-driven tests of the semver parser, its two orderings and its equality. Each ParseCase row
 * goes through parse: a row with no error must parse and print back unchanged through to_string,
 * and a row with an error must fail with exactly that ParseError. Each OrderCase row names a
 * strictly lower and a strictly higher version. compare_with_build must order the pair both ways
 * round, and compare_precedence must agree, or call the pair equal when only build identifiers
 * tell them apart. The helper v turns a literal into a Version for the ordering and equality
 * tests.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <compare>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo::semver {
namespace {

struct ParseCase {
  // Printing only the name keeps gtest's failure output to the row's name instead of a dump of the
  // struct's bytes.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* text;
  std::optional<ParseError> error;  // nothing: parses, and prints back the same text
};

class SemverParse : public ::testing::TestWithParam<ParseCase> {};

// The round trip means parse must keep the input's exact form: "1.0.0+001" has to print back as
// "001", so build identifiers survive as text.
TEST_P(SemverParse, AcceptsExactlyTheGrammar) {
  const auto& c = GetParam();
  auto v = parse(c.text);
  if (!c.error) {
    // ASSERT stops the test before *v is read on a failed parse, and describe turns the error into
    // readable text.
    ASSERT_TRUE(v.has_value()) << c.name << ": " << describe(v.error());
    EXPECT_EQ(to_string(*v), c.text) << c.name;
  } else {
    // The streamed message is only evaluated when the assertion fails, which is when v does hold a
    // value, so *v is valid there.
    ASSERT_FALSE(v.has_value()) << c.name << " parsed as " << to_string(*v);
    EXPECT_EQ(v.error(), *c.error) << c.name;
  }
}

// The lambda names each instance after its row, so row names must be unique and made of letters,
// digits and underscores. The rows pin core numbers to the unsigned 64-bit range:
// 18446744073709551615 parses and one more gives overflow. "01.2.3" reports leading_zero rather
// than bad_core. A leading zero is rejected in a numeric pre-release identifier ("-01") but
// accepted in a build identifier ("+001").
INSTANTIATE_TEST_SUITE_P(Table, SemverParse,
                         ::testing::Values(ParseCase{"plain", "0.1.1", std::nullopt},
                                           ParseCase{"pre_release", "1.3.0-beta.2", std::nullopt},
                                           ParseCase{"pre_and_build", "1.0.0-alpha+exp.sha.5114f85", std::nullopt},
                                           ParseCase{"build_leading_zero_ok", "1.0.0+001", std::nullopt},
                                           ParseCase{"hyphens_in_ids", "1.0.0-x-y-z.--", std::nullopt},
                                           ParseCase{"max_u64", "18446744073709551615.0.0", std::nullopt},
                                           ParseCase{"empty", "", ParseError::empty},
                                           ParseCase{"leading_v", "v1.2.3", ParseError::bad_core},
                                           ParseCase{"two_parts", "1.2", ParseError::bad_core},
                                           ParseCase{"four_parts", "1.2.3.4", ParseError::bad_core},
                                           ParseCase{"blank", " 1.2.3", ParseError::bad_core},
                                           ParseCase{"trailing_blank", "1.2.3 ", ParseError::bad_core},
                                           ParseCase{"sign", "+1.2.3", ParseError::bad_core},
                                           ParseCase{"leading_zero_core", "01.2.3", ParseError::leading_zero},
                                           ParseCase{"overflow", "18446744073709551616.0.0", ParseError::overflow},
                                           ParseCase{"leading_zero_pre", "1.2.3-01", ParseError::leading_zero},
                                           ParseCase{"empty_pre", "1.2.3-", ParseError::bad_pre_release},
                                           ParseCase{"empty_pre_id", "1.2.3-a..b", ParseError::bad_pre_release},
                                           ParseCase{"bad_pre_char", "1.2.3-a_b", ParseError::bad_pre_release},
                                           ParseCase{"empty_build", "1.2.3+", ParseError::bad_build},
                                           ParseCase{"second_plus", "1.2.3+a+b", ParseError::bad_build},
                                           ParseCase{"non_ascii", "1.2.3-\xc3\xa9", ParseError::bad_pre_release}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A literal that fails to parse records a test failure and yields a default Version, so the
// calling test goes on and compares that default instead of crashing.
Version v(const char* text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : Version{};
}

struct OrderCase {
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* lower;
  const char* higher;
  bool by_precedence;  // also ordered without looking at build identifiers
};

class SemverOrder : public ::testing::TestWithParam<OrderCase> {};

// The pair is checked in both directions with compare_with_build. compare_precedence must give
// less when by_precedence is set, and equal otherwise.
TEST_P(SemverOrder, OrdersPairs) {
  const auto& c = GetParam();
  const Version a = v(c.lower), b = v(c.higher);
  EXPECT_EQ(compare_with_build(a, b), std::strong_ordering::less) << c.name;
  EXPECT_EQ(compare_with_build(b, a), std::strong_ordering::greater) << c.name;
  EXPECT_EQ(compare_precedence(a, b), c.by_precedence ? std::strong_ordering::less : std::strong_ordering::equal)
      << c.name;
}

// The huge_numeric_pre row shows that numeric pre-release identifiers wider than 64 bits are
// accepted and still compared by value: a 20-digit number sorts before a 21-digit one. Rows marked
// false differ only in build identifiers, so precedence calls them equal. Even there, "1" sorts
// before "01", although both are the same number. The build_after_pre row is true because the
// pre-release decides before build identifiers are looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, SemverOrder,
    ::testing::Values(
        // The chain of SemVer 2.0.0 item 11.
        OrderCase{"alpha_vs_alpha_1", "1.0.0-alpha", "1.0.0-alpha.1", true},
        OrderCase{"numeric_before_alnum", "1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        OrderCase{"alpha_beta_vs_beta", "1.0.0-alpha.beta", "1.0.0-beta", true},
        OrderCase{"beta_vs_beta_2", "1.0.0-beta", "1.0.0-beta.2", true},
        OrderCase{"numeric_by_value", "1.0.0-beta.2", "1.0.0-beta.11", true},
        OrderCase{"beta_vs_rc", "1.0.0-beta.11", "1.0.0-rc.1", true},
        OrderCase{"pre_release_first", "1.0.0-rc.1", "1.0.0", true},
        OrderCase{"major_numeric", "2.0.0", "10.0.0", true}, OrderCase{"patch", "0.1.1", "0.1.2", true},
        OrderCase{"huge_numeric_pre", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000", true},
        // Build identifiers as the last key.
        OrderCase{"no_build_first", "1.0.0", "1.0.0+1", false},
        OrderCase{"build_numeric", "1.0.0+2", "1.0.0+10", false},
        OrderCase{"build_leading_zeros_last", "1.0.0+1", "1.0.0+01", false},
        OrderCase{"build_numeric_before_alnum", "1.0.0+9", "1.0.0+a", false},
        OrderCase{"build_prefix", "1.0.0+a", "1.0.0+a.b", false},
        OrderCase{"build_after_pre", "1.0.0-rc.1+z", "1.0.0", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Equality counts build identifiers: "1.2.3+b" differs from "1.2.3". compare_precedence ignores
// them, so +b and +c come out equal.
TEST(SemverEquality, BuildIdentifiersCount) {
  EXPECT_EQ(v("1.2.3+b"), v("1.2.3+b"));
  EXPECT_NE(v("1.2.3+b"), v("1.2.3"));
  EXPECT_EQ(compare_with_build(v("1.2.3-rc.1+b.2"), v("1.2.3-rc.1+b.2")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.2.3+b"), v("1.2.3+c")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace kelo::semver
