/*
 * Tests HeaderMap and its helpers. Names match case-insensitively while keeping their stored
 * spelling, and repeated names keep all their values in insertion order. insert_header and
 * replace_headers differ in how they drop, keep and position entries. is_valid_header_name and
 * is_valid_header_value together decide what may go on the wire.
 */
#include "platform/http/headers.h"

#include <gtest/gtest.h>

namespace kelo::http {
namespace {

// Flattens the map to "name: value" strings in stored order, keeping each name as it was spelled,
// so the tests can check both order and case.
std::vector<std::string> all(const HeaderMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries()) out.push_back(e.name + ": " + e.value);
  return out;
}

TEST(HeaderMap, NamesMatchWithoutRegardToCase) {
  HeaderMap m{{"Content-Length", "5"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_TRUE(has_header(m, "content-length"));
  EXPECT_TRUE(has_header(m, "CONTENT-LENGTH"));
  EXPECT_FALSE(has_header(m, "Content-Lengt"));
  // find_header returns the first of several values: "1", not "2".
  EXPECT_EQ(find_header(m, "X-A"), "1");  // the first value
  EXPECT_EQ(m.values("X-a"), (std::vector<std::string_view>{"1", "2"}));
  // names() lists each name once, in the spelling of its first entry, so "x-a" does not appear
  // separately.
  EXPECT_EQ(m.names(), (std::vector<std::string_view>{"Content-Length", "X-A"}));
}

TEST(HeaderMap, InsertMakesTheOnlyValueAndGivesBackTheEarlierOne) {
  HeaderMap m{{"Accept", "a"}, {"Accept", "b"}, {"Other", "x"}};
  EXPECT_EQ(insert_header(m, "accept", "c"), "a");
  // Both Accept entries go, and the new one takes the first one's place with the caller's spelling
  // "accept". The returned value is the first old one, "a". An absent name returns nullopt and is
  // added.
  EXPECT_EQ(all(m), (std::vector<std::string>{"accept: c", "Other: x"}));
  EXPECT_EQ(insert_header(m, "New", "n"), std::nullopt);
  EXPECT_EQ(m.values("new"), (std::vector<std::string_view>{"n"}));
}

TEST(HeaderMap, ReplaceHeadersTakesAllValuesPerNameAndKeepsOthers) {
  HeaderMap request{{"Authorization", "Basic dTpw"}, {"User-Agent", "agent/1"}, {"Keep", "k"}};
  HeaderMap configured{{"authorization", "Bearer t"}, {"Accept", "a/b"}, {"Accept", "c/d"}};
  replace_headers(request, configured);
  // A configured name replaces every request entry of that name in place, using the configured
  // spelling. Names the request lacked, both Accept values here, are appended at the end in order.
  // Untouched names keep their positions.
  EXPECT_EQ(all(request), (std::vector<std::string>{"authorization: Bearer t", "User-Agent: agent/1", "Keep: k",
                                                    "Accept: a/b", "Accept: c/d"}));
}

TEST(HeaderMap, WireValidity) {
  struct Case {
    const char* name;
    std::string header_name;
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "X-Test", "value", true},
      {"empty value", "X-Test", "", true},
      {"tchar punctuation", "X!#$%&'*+-.^_`|~", "v", true},
      {"CRLF in value", "X-Test", "a\r\nInjected: yes", false},
      {"LF in value", "X-Test", "a\nb", false},
      {"NUL in value", "X-Test", std::string("a\0b", 3), false},
      {"empty name", "", "v", false},
      {"colon in name", "X:Y", "v", false},
      {"space in name", "X Y", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case counts as valid only when both the name and the value pass. Names must be non-empty
    // tchar tokens, and values may not hold CR, LF or NUL.
    EXPECT_EQ(is_valid_header_name(c.header_name) && is_valid_header_value(c.value), c.valid);
  }
}

}  // namespace
}  // namespace kelo::http
