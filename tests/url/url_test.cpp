// What the program relies on when it decides whether a URL is the service's.
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace kelo::url {
namespace {

struct ServiceCase {
  const char* name;
  const char* input;
  const char* href;
  const char* scheme;
  const char* hostname;
  std::optional<std::uint16_t> port;
  const char* username;
  const char* password;
};

TEST(UrlService, ComponentsTheServiceTestReads) {
  const ServiceCase cases[] = {
      {"scheme and host lower-cased", "HTTPS://Kelo.Example.COM/Dash", "https://kelo.example.com/Dash", "https",
       "kelo.example.com", std::nullopt, "", ""},
      {"http lower-cased", "HtTp://EXAMPLE.com", "http://example.com/", "http", "example.com", std::nullopt, "", ""},
      {"default port 443 dropped", "https://example.com:443/x", "https://example.com/x", "https", "example.com",
       std::nullopt, "", ""},
      {"default port with leading zeros dropped", "https://example.com:000443/", "https://example.com/", "https",
       "example.com", std::nullopt, "", ""},
      {"port 8443 kept", "https://example.com:8443/", "https://example.com:8443/", "https", "example.com", 8443, "",
       ""},
      {"port 80 kept on https", "https://example.com:80/", "https://example.com:80/", "https", "example.com", 80, "",
       ""},
      {"credentials parsed", "https://user:pa%20ss@example.com/", "https://user:pa%20ss@example.com/", "https",
       "example.com", std::nullopt, "user", "pa%20ss"},
      {"username only", "https://user@example.com/", "https://user@example.com/", "https", "example.com", std::nullopt,
       "user", ""},
      {"empty credentials vanish", "https://:@example.com/", "https://example.com/", "https", "example.com",
       std::nullopt, "", ""},
      {"trailing dot kept", "https://host./", "https://host./", "https", "host.", std::nullopt, "", ""},
      {"host that looks like the service behind an at sign", "https://example.com@evil.test/",
       "https://example.com@evil.test/", "https", "evil.test", std::nullopt, "example.com", ""},
      {"backslash ends the authority", "https://evil.test\\@example.com/", "https://evil.test/@example.com/", "https",
       "evil.test", std::nullopt, "", ""},
      {"tab and newline removed", "ht\ttps://exa\nmple.com/", "https://example.com/", "https", "example.com",
       std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->has_password(), std::string_view(c.password).size() > 0);
  }
}

TEST(UrlService, RejectsWhatIsNoUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"no scheme, no base", "example.com/dashboard"},
      {"port out of range", "https://example.com:65536/"},
      {"empty host", "https:///"},
      {"forbidden host code point", "https://exa mple.com/"},
      {"bad IPv4", "https://1.2.3.256/"},
      {"bad IPv6", "https://[1::2::3]/"},
      {"credentials without host", "https://user@/"},
  };
  for (const auto& [name, input] : cases) {
    EXPECT_FALSE(parse(input)) << name << ": " << input;
  }
}

TEST(UrlService, OriginAndDefaultPorts) {
  auto url = parse("https://user:pw@Example.com:443/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->origin(), "https://example.com");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->search(), "?b");
  EXPECT_EQ(url->hash(), "#c");
  EXPECT_EQ(parse("https://example.com:8443/")->origin(), "https://example.com:8443");
  EXPECT_EQ(parse("mailto:someone@example.com")->origin(), "null");
  EXPECT_EQ(default_port_of_scheme("https"), 443);
  EXPECT_EQ(default_port_of_scheme("http"), 80);
  EXPECT_EQ(default_port_of_scheme("ftp"), 21);
  EXPECT_EQ(default_port_of_scheme("file"), std::nullopt);
  EXPECT_EQ(default_port_of_scheme("mailto"), std::nullopt);
  EXPECT_TRUE(is_special_scheme("wss"));
  EXPECT_FALSE(is_special_scheme("HTTPS"));
}

TEST(UrlService, InvalidUtf8BecomesReplacementCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
      {"https://example.com/\xE2\x82x", "https://example.com/%EF%BF%BDx"},
      {"https://example.com/?\xC3", "https://example.com/?%EF%BF%BD"},
      {"https://example.com/#\xED\xA0\x80", "https://example.com/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse(input);
    ASSERT_TRUE(url) << href;
    EXPECT_EQ(url->href(), href);
  }
  EXPECT_FALSE(parse("https://exa\xFFmple.com/"));
}

}  // namespace
}  // namespace kelo::url

namespace kelo::url {
namespace {

TEST(PercentEncode, EachSetEncodesItsOwnBytes) {
  struct Case {
    const char* name;
    EncodeSet set;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"c0 control: controls, DEL and non-ASCII only", EncodeSet::c0_control, "a b\x01\x7F\xC3\xA9#",
       "a b%01%7F%C3%A9#"},
      {"fragment: space quote angle backtick, not hash", EncodeSet::fragment, " \"<>`#?", "%20%22%3C%3E%60#?"},
      {"query: hash, not apostrophe", EncodeSet::query, " #'?", "%20%23'?"},
      {"special query: apostrophe too", EncodeSet::special_query, " #'", "%20%23%27"},
      {"path: question mark and braces, not slash", EncodeSet::path, "?^`{}/#", "%3F%5E%60%7B%7D/%23"},
      {"userinfo: delimiters of the authority", EncodeSet::userinfo, "/:;=@[\\]|a", "%2F%3A%3B%3D%40%5B%5C%5D%7Ca"},
      {"component: dollar to ampersand, plus, comma", EncodeSet::component, "$%&+,-", "%24%25%26%2B%2C-"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    percent_encode_append(out, c.input, c.set);
    EXPECT_EQ(out, std::string("x") + c.output) << c.name;
  }
}

TEST(DomainToAscii, StrictModeChecksDnsLengthAndStd3) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    const char* name;
    std::string input;
    bool strict_ok;
    bool lax_ok;
  };
  const Case cases[] = {
      {"plain", "Example.COM", true, true},
      {"empty label", "a..b", false, true},
      {"63-character label", label63 + ".com", true, true},
      {"64-character label", label64 + ".com", false, true},
      {"underscore is not STD3", "a_b.com", false, true},
      {"non-ASCII label",
       "b\xC3\xBC"
       "cher.de",
       true, true},
      {"forbidden code point", "a%b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(domain_to_ascii(c.input, true).has_value(), c.strict_ok) << c.name;
    EXPECT_EQ(domain_to_ascii(c.input, false).has_value(), c.lax_ok) << c.name;
  }
  EXPECT_EQ(*domain_to_ascii("Example.COM", false), "example.com");
  EXPECT_EQ(*domain_to_ascii("b\xC3\xBC"
                             "cher.de",
                             false),
            "xn--bcher-kva.de");
}

TEST(StateOverride, ChangesOneComponent) {
  auto url = parse("http://user@example.com:8080/a?q#f");
  ASSERT_TRUE(url);
  Url copy = *url;
  EXPECT_TRUE(parse_with_state_override("ftp:", copy, StateOverride::scheme_start));
  EXPECT_EQ(copy.href(), "ftp://user@example.com:8080/a?q#f");
  copy = *url;
  EXPECT_TRUE(parse_with_state_override("mailto:", copy, StateOverride::scheme_start));
  EXPECT_EQ(copy.href(), url->href()) << "special to non-special is refused";
  copy = *url;
  EXPECT_TRUE(parse_with_state_override("80x", copy, StateOverride::port));
  EXPECT_EQ(copy.href(), "http://user@example.com/a?q#f") << "default port dropped";
  copy = *url;
  EXPECT_FALSE(parse_with_state_override("x", copy, StateOverride::port));
  copy = *url;
  EXPECT_FALSE(parse_with_state_override("example.org:1", copy, StateOverride::hostname));
  EXPECT_EQ(copy.href(), url->href());
  copy = *url;
  EXPECT_TRUE(parse_with_state_override("x/../y z", copy, StateOverride::path_start));
  EXPECT_EQ(copy.pathname(), "/y%20z");
  copy = *url;
  EXPECT_TRUE(parse_with_state_override("a b'#", copy, StateOverride::query));
  EXPECT_EQ(copy.search(), "?a%20b%27%23");
  copy = *url;
  EXPECT_TRUE(parse_with_state_override("p:w@", copy, StateOverride::authority_password));
  EXPECT_EQ(copy.href(), "http://user:p%3Aw%40@example.com:8080/a?q#f");
  auto opaque = parse("mailto:x");
  ASSERT_TRUE(opaque);
  set_username(*opaque, "u");
  EXPECT_EQ(opaque->href(), "mailto:x") << "no credentials without a host";
}

}  // namespace
}  // namespace kelo::url
