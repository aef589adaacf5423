/*
 * Checks parse_content_length against a table of header values. It accepts an optional single
 * leading plus followed only by ASCII decimal digits, with any number of leading zeros, up to
 * UINT64_MAX. It rejects, with nullopt, empty input, a lone sign, any minus, blanks, separators,
 * hex, an embedded NUL, non-ASCII bytes and values past UINT64_MAX. "u64 max with zeros" shows
 * that leading zeros do not count towards overflow. "u64 max plus one" shows that the bound is
 * exact.
 */
#include "platform/http/content_length.h"

#include <gtest/gtest.h>

namespace kelo::http {
namespace {

TEST(ContentLength, Table) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"plain", "512", 512},
      {"plus sign", "+512", 512},
      {"leading zeros", "007", 7},
      {"zero", "0", 0},
      {"u64 max", "18446744073709551615", UINT64_MAX},
      {"u64 max with zeros", "00018446744073709551615", UINT64_MAX},
      {"u64 max plus one", "18446744073709551616", std::nullopt},
      {"far too long", "99999999999999999999999", std::nullopt},
      {"empty", "", std::nullopt},
      {"plus alone", "+", std::nullopt},
      {"minus alone", "-", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"minus zero", "-0", std::nullopt},
      {"two plus signs", "++12", std::nullopt},
      {"plus after digits", "12+", std::nullopt},
      {"leading blank", " 12", std::nullopt},
      {"trailing blank", "12 ", std::nullopt},
      {"tab", "1\t2", std::nullopt},
      {"comma", "1,2", std::nullopt},
      {"hex", "0x10", std::nullopt},
      {"NUL inside",
       std::string("1\0"
                   "2",
                   3),
       std::nullopt},
      {"non-ASCII digit", "\xd9\xa1", std::nullopt},
      {"high byte", "12\xff", std::nullopt},
  };
  // Each case's name is traced, so a failing row is reported by name rather than by its position
  // in the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_content_length(c.value), c.expected);
  }
}

}  // namespace
}  // namespace kelo::http
