// URL Pattern behaviour beyond the WPT data: the component texts of
// constructor strings (absent versus empty), group numbering around named
// groups of custom regexps, bounded matching and ill-formed input.
#include "platform/url/url_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kelo::url::parse_constructor_string;
using kelo::url::UrlPattern;
using kelo::url::UrlPatternInit;

using Opt = std::optional<std::string>;
constexpr auto absent = std::nullopt;

TEST(ConstructorString, SplitsIntoAbsentOrPresentComponents) {
  struct Case {
    const char* name;
    std::string input;
    UrlPatternInit expected;
  };
  const std::vector<Case> cases = {
      {"path wildcard",
       "https://example.com/*",
       {"https", absent, absent, "example.com", "", "/*", absent, absent, absent}},
      {"no path", "https://example.com", {"https", absent, absent, "example.com", "", absent, absent, absent, absent}},
      {"final hash fills search and path",
       "https://example.com#",
       {"https", absent, absent, "example.com", "", "/", "", "", absent}},
      {"empty query", "https://example.com/a?", {"https", absent, absent, "example.com", "", "/a", "", absent, absent}},
      {"explicit port",
       "https://example.com:443/",
       {"https", absent, absent, "example.com", "443", "/", absent, absent, absent}},
      {"a colon before a name starts a group, not the password",
       "https://u:p@example.com/",
       {"https", "u:p", absent, "example.com", "", "/", absent, absent, absent}},
      {"escaped colon separates the password",
       "https://u\\:p@example.com/",
       {"https", "u", "p", "example.com", "", "/", absent, absent, absent}},
      {"ipv6 host keeps its colons",
       "http://[::1]:8080/x",
       {"http", absent, absent, "[::1]", "8080", "/x", absent, absent, absent}},
      {"non-special scheme without slashes",
       "data:/text/plain",
       {"data", absent, absent, "", "", "/text/plain", absent, absent, absent}},
      {"colon before a name is a group, not a scheme",
       "data:text",
       {absent, absent, absent, absent, absent, "data:text", absent, absent, absent}},
      {"relative path", "/foo?bar#baz", {absent, absent, absent, absent, absent, "/foo", "bar", "baz", absent}},
      {"only a hash", "#frag", {absent, absent, absent, absent, absent, absent, absent, "frag", absent}},
      {"group hides separators",
       "https://example.com/{a:b}?",
       {"https", absent, absent, "example.com", "", "/{a:b}?", absent, absent, absent}},
  };
  for (const auto& c : cases) {
    auto r = parse_constructor_string(c.input);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->protocol, c.expected.protocol) << c.name;
    EXPECT_EQ(r->username, c.expected.username) << c.name;
    EXPECT_EQ(r->password, c.expected.password) << c.name;
    EXPECT_EQ(r->hostname, c.expected.hostname) << c.name;
    EXPECT_EQ(r->port, c.expected.port) << c.name;
    EXPECT_EQ(r->pathname, c.expected.pathname) << c.name;
    EXPECT_EQ(r->search, c.expected.search) << c.name;
    EXPECT_EQ(r->hash, c.expected.hash) << c.name;
  }
}

std::vector<std::pair<std::string, Opt>> pathname_groups(const UrlPattern& p, const std::string& path) {
  UrlPatternInit input;
  input.pathname = path;
  auto r = p.exec(input);
  if (!r || !r->has_value()) return {};
  return (*r)->pathname.groups;
}

TEST(UrlPatternGroups, NamedGroupsInsideCustomRegexpsDoNotShiftLaterGroups) {
  UrlPatternInit init;
  init.pathname = "/:foo((?<x>a))/:bar/(\\d+)";
  auto p = UrlPattern::create(init);
  ASSERT_TRUE(p) << p.error().message;
  const std::vector<std::pair<std::string, Opt>> expected = {{"foo", "a"}, {"bar", "b"}, {"0", "42"}};
  EXPECT_EQ(pathname_groups(*p, "/a/b/42"), expected);
  EXPECT_TRUE(p->has_regexp_groups());
}

TEST(UrlPatternGroups, UnmatchedOptionalGroupIsUndefined) {
  UrlPatternInit init;
  init.pathname = "/foo/:bar?";
  auto p = UrlPattern::create(init);
  ASSERT_TRUE(p);
  const std::vector<std::pair<std::string, Opt>> expected = {{"bar", std::nullopt}};
  EXPECT_EQ(pathname_groups(*p, "/foo"), expected);
  EXPECT_FALSE(p->has_regexp_groups());
}

TEST(UrlPatternMatching, RunawayCustomRegexpCountsAsNoMatch) {
  UrlPatternInit init;
  init.pathname = "/((?:a+)+)b";
  auto p = UrlPattern::create(init);
  ASSERT_TRUE(p);
  UrlPatternInit input;
  input.pathname = "/" + std::string(40, 'a');
  auto r = p->test(input);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  input.pathname = "/aaab";
  EXPECT_TRUE(p->test(input).value());
}

TEST(UrlPatternMatching, IllFormedInputNeverCrashes) {
  const std::vector<std::string> texts = {
      "https://ex\xFF"
      "ample.com/\xC0",
      "\xED\xA0\x80:foo",
      std::string("https://a.com/\0x", 16),
      "https://example.com/:na\xE2\x82",
      "{{{{((((",
      "https://[::1",
      std::string(5000, '('),
      std::string(5000, '{'),
      std::string(5000, ':'),
  };
  for (const auto& t : texts) {
    auto p = UrlPattern::create(t, std::string_view("https://example.com/"));
    if (p) {
      (void)p->test(t, std::string_view("https://example.com/"));
      (void)p->exec(std::string("https://example.com/\xFF"));
    }
  }
  SUCCEED();
}

TEST(UrlPatternConstruction, ErrorsCarryAMessage) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"relative without base", "/foo"},
      {"bad regexp", "https://example.com/(\\m)"},
      {"capturing group in regexp", "https://example.com/((a))"},
      {"duplicate name", "https://example.com/:a/:a"},
      {"unclosed group", "https://example.com/{foo"},
  };
  for (const auto& [name, text] : cases) {
    auto p = UrlPattern::create(text);
    ASSERT_FALSE(p) << name;
    EXPECT_FALSE(p.error().message.empty()) << name;
  }
}

}  // namespace
