// The workspace grant's remote origin pattern: which page addresses it admits,
// how absent parts of other texts are widened, and that every call builds an
// independent value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/build_config.h"
#include "manifest/remote_origin/service_origin_pattern.h"
#include "platform/url/url.h"

namespace {

using kelo::manifest::parse_remote_origin_pattern;
using kelo::url::parse_remote_origin_pattern_text;

// The service host comes from the build configuration, so every address below is built around it
// rather than written out.
const std::string host(kelo::build_config::service_host);

// An address that does not parse records a test failure and counts as not admitted.
bool admits(const kelo::url::RemoteOriginPattern& pattern, const std::string& address) {
  auto url = kelo::url::parse(address);
  EXPECT_TRUE(url) << "test address does not parse: " << address;
  return url && pattern.matches(*url);
}

struct AddressCase {
  const char* name;
  std::string address;
  bool admitted;
};

TEST(RemoteOriginPattern, AdmitsEveryHttpsPageOfTheServiceHostAtTheDefaultPort) {
  auto pattern = parse_remote_origin_pattern();
  ASSERT_TRUE(pattern) << pattern.error().message;
  std::string upper_host = host;
  // Each byte goes through `unsigned char` before `toupper`, because passing a negative `char` to
  // it is undefined.
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Port 443 is admitted written out or left off, while 444 and 80 are not. The host must match
  // exactly, so a subdomain, a trailing dot or a longer host with this one as a prefix is refused.
  // Credentials do not matter because username and password are wildcards.
  const std::vector<AddressCase> cases = {
      {"root", "https://" + host + "/", true},
      {"root without slash", "https://" + host, true},
      {"dashboard", "https://" + host + "/dashboard", true},
      {"deeper path", "https://" + host + "/a/b/c.html", true},
      {"query", "https://" + host + "/dashboard?tab=2", true},
      {"fragment", "https://" + host + "/dashboard#top", true},
      {"query and fragment on a deep path", "https://" + host + "/x/y?q=1#f", true},
      {"explicit 443", "https://" + host + ":443/dashboard", true},
      {"host in capitals", "https://" + upper_host + "/dashboard", true},
      {"credentials are wildcards", "https://user:secret@" + host + "/dashboard", true},
      {"port 444", "https://" + host + ":444/dashboard", false},
      {"port 80", "https://" + host + ":80/", false},
      {"http", "http://" + host + "/dashboard", false},
      {"wss", "wss://" + host + "/", false},
      {"other host", "https://example.org/dashboard", false},
      {"subdomain", "https://www." + host + "/dashboard", false},
      {"host with a trailing dot", "https://" + host + "./dashboard", false},
      {"host as a prefix", "https://" + host + ".evil.example/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admits(*pattern, c.address), c.admitted) << c.name << ": " << c.address;
}

TEST(RemoteOriginPattern, ComponentsOfTheGrantText) {
  auto pattern = parse_remote_origin_pattern();
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->text(), "https://" + host + "/*");
  EXPECT_EQ(pattern->text().size(), host.size() + 10);
  const auto& p = *pattern->pattern();
  EXPECT_EQ(p.protocol().pattern_string(), "https");
  EXPECT_EQ(p.username().pattern_string(), "*");
  EXPECT_EQ(p.password().pattern_string(), "*");
  EXPECT_EQ(p.hostname().pattern_string(), host);
  // The port pattern is empty, and the address table shows that it admits only the default port.
  EXPECT_EQ(p.port().pattern_string(), "");
  EXPECT_EQ(p.pathname().pattern_string(), "/*");
  EXPECT_EQ(p.search().pattern_string(), "*");
  EXPECT_EQ(p.hash().pattern_string(), "*");
}

TEST(RemoteOriginPattern, WideningOfOtherTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string pathname;  // the compiled pathname pattern
    std::vector<std::pair<std::string, bool>> addresses;
  };
  const std::vector<Case> cases = {
      {"no path means any path",
       "https://example.com",
       "*",
       {{"https://example.com/", true}, {"https://example.com/a/b?q#f", true}}},
      {"a lone slash means any path",
       "https://example.com/",
       "*",
       {{"https://example.com/deep/er", true}, {"https://example.com/?q", true}}},
      {"a final '#' still admits any query and fragment",
       "https://example.com/#",
       "*",
       {{"https://example.com/a?q=1#frag", true}, {"https://example.com/", true}}},
      {"an empty query still admits any query",
       "https://example.com/docs?",
       "/docs",
       {{"https://example.com/docs?x=1", true}, {"https://example.com/docs/more", false}}},
      {"a fixed path stays fixed",
       "https://example.com/docs",
       "/docs",
       {{"https://example.com/docs#x", true}, {"https://example.com/docs/", false}}},
      {"an explicit default port is dropped",
       "https://example.com:443/*",
       "/*",
       {{"https://example.com/a", true}, {"https://example.com:8443/a", false}}},
      {"a fixed query stays fixed",
       "https://example.com/app?lang=en",
       "/app",
       {{"https://example.com/app?lang=en#x", true}, {"https://example.com/app?lang=de", false}}},
      {"a '?' after a wildcard is its modifier, not a query",
       "https://example.com/*?lang=en",
       "/*?lang=en",
       {{"https://example.com/lang=en?q", true}, {"https://example.com/a?lang=en", false}}},
  };
  for (const auto& c : cases) {
    auto pattern = parse_remote_origin_pattern_text(c.text);
    ASSERT_TRUE(pattern) << c.name << ": " << pattern.error().message;
    // The stored text is kept exactly as given, even where the compiled components were widened.
    EXPECT_EQ(pattern->text(), c.text) << c.name;
    EXPECT_EQ(pattern->pattern()->pathname().pattern_string(), c.pathname) << c.name;
    for (const auto& [address, admitted] : c.addresses) {
      EXPECT_EQ(admits(*pattern, address), admitted) << c.name << ": " << address;
    }
  }
}

TEST(RemoteOriginPattern, ErrorsOfTheStandard) {
  // Each text must fail to parse and must come with a non-empty description from
  // `describe_remote_origin_error`.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no scheme", "example.com/*"},
      {"only a path", "/*"},
      {"empty text", ""},
      {"bad regular expression", "https://example.com/(\\m)"},
      {"capturing group inside a regexp", "https://example.com/((a))"},
      {"unterminated group", "https://example.com/{a"},
      {"invalid port", "https://example.com:99999/"},
  };
  for (const auto& [name, text] : cases) {
    auto pattern = parse_remote_origin_pattern_text(text);
    ASSERT_FALSE(pattern) << name;
    EXPECT_FALSE(kelo::url::describe_remote_origin_error(pattern.error()).empty()) << name;
  }
  auto relative = parse_remote_origin_pattern_text("example.com/*");
  ASSERT_FALSE(relative);
  // A text without a scheme is reported as relative, and the test looks for that word in the
  // message.
  EXPECT_NE(relative.error().message.find("relative"), std::string::npos) << relative.error().message;
}

TEST(RemoteOriginPattern, EachCallBuildsAnIndependentValue) {
  std::vector<kelo::url::RemoteOriginPattern> patterns;
  for (int i = 0; i < 3; ++i) {
    auto p = parse_remote_origin_pattern();
    ASSERT_TRUE(p);
    patterns.push_back(std::move(*p));
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // A use count of 1 means each call compiled its own pattern and shares it with nothing else.
    EXPECT_EQ(patterns[i].pattern().use_count(), 1) << i;
    for (std::size_t j = i + 1; j < patterns.size(); ++j) {
      EXPECT_NE(patterns[i].pattern().get(), patterns[j].pattern().get()) << i << " " << j;
      // The texts are equal but live in separate buffers.
      EXPECT_NE(patterns[i].text().data(), patterns[j].text().data()) << i << " " << j;
      EXPECT_EQ(patterns[i].text(), patterns[j].text());
    }
  }
  // The three values must agree on an address that is admitted and on one refused for its scheme.
  for (const std::string& address : {"https://" + host + "/dashboard", "http://" + host + "/"}) {
    EXPECT_EQ(admits(patterns[0], address), admits(patterns[1], address)) << address;
    EXPECT_EQ(admits(patterns[0], address), admits(patterns[2], address)) << address;
  }
}

TEST(RemoteOriginPattern, CopiesShareTheCompiledPatternAndCopyTheText) {
  auto original = parse_remote_origin_pattern();
  ASSERT_TRUE(original);
  {
    // A copy shares the compiled pattern, which raises the use count to 2, but has its own text
    // buffer.
    const kelo::url::RemoteOriginPattern copy = *original;
    EXPECT_EQ(copy.pattern().get(), original->pattern().get());
    EXPECT_EQ(original->pattern().use_count(), 2);
    EXPECT_NE(copy.text().data(), original->text().data());
    EXPECT_EQ(copy.text(), original->text());
  }
  // When the copy leaves its scope, the count drops back to 1.
  EXPECT_EQ(original->pattern().use_count(), 1);
}

}  // namespace
