// The content filter's rules: read back as the engine reads them (JSON, then
// each url-filter as a regular expression), they keep every other host's
// top-frame document out and let only the service's https pages through.
#include "platform/core/navigation_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

namespace kelo::shell {
namespace {

enum class Expect { blocked, let_through };

// What the rules do to a top-frame document at `url`: the last matching rule wins.
Expect verdict(const nlohmann::json& rules, const std::string& url) {
  // Starting from let_through means a url that no rule matches passes. So the cases that expect
  // blocked only hold if some rule's filter matches them.
  Expect result = Expect::let_through;
  for (const auto& rule : rules) {
    // Each url-filter is compiled case-insensitively and used with regex_search, which matches
    // anywhere in the url. A filter must therefore anchor itself to reject a url that merely
    // contains the service's address, as in the "prefix of another" and "user name" cases. A
    // pattern std::regex cannot compile throws std::regex_error and fails the test.
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(), std::regex::icase);
    if (!std::regex_search(url, filter)) continue;
    const auto action = rule["action"]["type"].get<std::string>();
    // Only the action "block" blocks; any other action type lets the url through. Because the loop
    // keeps going, a later matching rule overrides an earlier one. For example, a first rule
    // blocking every url followed by a matching non-block rule leaves let_through.
    result = action == "block" ? Expect::blocked : Expect::let_through;
  }
  return result;
}

TEST(NavigationFilter, LetsOnlyTheServicesHttpsPagesThrough) {
  struct Case {
    const char* name;
    std::string host;
    std::string url;
    Expect expected;
  };
  // The dot, dash and plus hosts check that the host enters the filter as literal text. If it were
  // taken as regex syntax, "a+b.example" would match "aab.example" and the dot would match the 'x'
  // in "keloxexample".
  const Case cases[] = {
      {"a service page", "kelo.example", "https://kelo.example/dashboard", Expect::let_through},
      {"the service's root", "kelo.example", "https://kelo.example/", Expect::let_through},
      {"the service over http", "kelo.example", "http://kelo.example/", Expect::blocked},
      {"another host", "kelo.example", "https://elsewhere.test/", Expect::blocked},
      {"the host's dot taken as any character", "kelo.example", "https://keloxexample/", Expect::blocked},
      {"the host as a prefix of another", "kelo.example", "https://kelo.example.evil.test/", Expect::blocked},
      {"the host on another port", "kelo.example", "https://kelo.example:8443/", Expect::blocked},
      {"the host as a user name", "kelo.example", "https://kelo.example@evil.test/", Expect::blocked},
      {"a host with a dash", "my-kelo.example", "https://my-kelo.example/x", Expect::let_through},
      {"... its dash is no range", "my-kelo.example", "https://myakelo.example/x", Expect::blocked},
      {"a host of regex characters", "a+b.example", "https://aab.example/", Expect::blocked},
      {"... matches only itself", "a+b.example", "https://a+b.example/", Expect::let_through},
      {"no service host: a page", "", "https://kelo.example/", Expect::blocked},
      {"no service host: plain http", "", "http://kelo.example/", Expect::blocked},
      {"other schemes are no documents it knows", "kelo.example", "kelo://localhost/index.html", Expect::let_through},
  };
  for (const auto& c : cases) {
    // With a null callback and exceptions off, malformed JSON parses to a discarded value instead
    // of throwing. The is_array assertion then reports the failing case by name.
    const auto rules = nlohmann::json::parse(navigation_filter_rules(c.host), nullptr, false);
    ASSERT_TRUE(rules.is_array()) << c.name;
    // verdict reads only url-filter and action type, so these checks are what confine every rule
    // to top-frame documents, the scope the cases assume.
    for (const auto& rule : rules) {
      EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json::array({"document"})) << c.name;
      EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json::array({"top-frame"})) << c.name;
    }
    EXPECT_EQ(verdict(rules, c.url), c.expected) << c.name;
  }
}

TEST(NavigationFilter, AHostThatWouldEndTheJsonStaysInsideIt) {
  // The host holds a double quote. Pasted into the rules unescaped, it would end the JSON string
  // early, parse would return a discarded value and is_array would fail.
  const auto rules = nlohmann::json::parse(navigation_filter_rules("a\"b.example"), nullptr, false);
  ASSERT_TRUE(rules.is_array());
  ASSERT_EQ(rules.size(), 2u);
  // The quote must survive as a literal character of the filter: the url containing it passes,
  // while "ab.example" without it is blocked.
  EXPECT_EQ(verdict(rules, "https://a\"b.example/"), Expect::let_through);
  EXPECT_EQ(verdict(rules, "https://ab.example/"), Expect::blocked);
}

}  // namespace
}  // namespace kelo::shell
