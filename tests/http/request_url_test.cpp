/*
 * Tests RequestUrl parsing and two helpers built on it. The wire form drops credentials, fragment
 * and default port. Relative locations resolve against a base URL, and malformed input is rejected
 * with invalid_url. basic_authorization turns percent-encoded userinfo into a header value.
 * apply_redirect_header_rules decides which credential headers survive a redirect and what Referer
 * is sent.
 */
#include "platform/http/request_url.h"

#include <gtest/gtest.h>

#include "platform/http/redirect.h"

namespace kelo::http {
namespace {

// Records a failure without stopping and returns an empty RequestUrl, so later cases in a table
// still run after one bad parse.
RequestUrl must_parse(std::string_view text, const RequestUrl* base = nullptr) {
  auto r = parse_request_url(text, base);
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(r).value() : RequestUrl{};
}

TEST(RequestUrl, PartsAndWireForm) {
  struct Case {
    const char* url;
    const char* wire;
    const char* user;
    const char* password;
    std::uint16_t port;
  };
  // The wire form lowercases the host, drops the fragment and userinfo, omits a port equal to the
  // scheme default, and writes "/" for an empty path. effective_port falls back to 80 for http and
  // 443 for https when no port is given.
  const Case cases[] = {
      {"https://Example.TEST/a/b?q=1#frag", "https://example.test/a/b?q=1", "", "", 443},
      {"http://u:p@h.test:8080/x", "http://h.test:8080/x", "u", "p", 8080},
      {"https://h.test:443/", "https://h.test/", "", "", 443},
      {"http://h.test", "http://h.test/", "", "", 80},
      {"https://user@h.test/", "https://h.test/", "user", "", 443},
      {"http://[::1]:81/p", "http://[::1]:81/p", "", "", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = must_parse(c.url);
    EXPECT_EQ(u.without_credentials(), c.wire);
    EXPECT_EQ(u.username, c.user);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.effective_port(), c.port);
  }
}

TEST(RequestUrl, RelativeLocationsResolveAgainstTheCurrentUrl) {
  const auto base = must_parse("https://h.test/dir/page?x=1");
  struct Case {
    const char* location;
    const char* resolved;
  };
  // Resolution follows the current URL's directory for bare names and ".." and replaces only the
  // query for "?y=2". It keeps the scheme for "//host" forms, percent-encodes spaces, treats
  // backslashes as slashes and converts a non-ASCII host to the ASCII form shown.
  const Case cases[] = {
      {"/abs", "https://h.test/abs"},
      {"rel", "https://h.test/dir/rel"},
      {"../up", "https://h.test/up"},
      {"?y=2", "https://h.test/dir/page?y=2"},
      {"//other.test/p", "https://other.test/p"},
      {"http://plain.test:8080/", "http://plain.test:8080/"},
      {"/with space", "https://h.test/with%20space"},
      {"\\back\\slashes", "https://h.test/back/slashes"},
      {"https://\xc3\xa9xample.test/", "https://xn--xample-9ua.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(must_parse(c.location, &base).without_credentials(), c.resolved);
  }
}

TEST(RequestUrl, Rejected) {
  // Rejected inputs include a relative path with no base and port 99999, which is beyond the
  // 16-bit range.
  for (const char* text : {"", "not a url", "http://", "/relative/without/base", "http://h.test:99999/"}) {
    SCOPED_TRACE(text);
    auto r = parse_request_url(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::invalid_url);
  }
  // A NUL is percent-encoded, so it cannot cut the URL short on its way to curl.
  EXPECT_EQ(must_parse(std::string("http://h.test/\0x", 16)).without_credentials(), "http://h.test/%00x");
  // Other schemes parse: refusing them is the sender's call.
  EXPECT_EQ(must_parse("ftp://h.test/f").scheme, "ftp");
}

// The result is nullopt only when both parts are empty or the decoded user is not UTF-8. A
// non-UTF-8 password is treated as empty, and the colon is still written. Invalid escapes such as
// "%zz" are kept literally.
TEST(BasicAuthorization, Table) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"user and password", "user", "pass", "Basic dXNlcjpwYXNz"},
      {"user only: a colon after it", "user", "", "Basic dXNlcjo="},
      {"password only", "", "pass", "Basic OnBhc3M="},
      {"percent-decoded first", "us%40er", "p%3Ass", "Basic dXNAZXI6cDpzcw=="},
      {"UTF-8 after decoding", "%C3%A9", "", "Basic w6k6"},
      {"stray percent kept", "a%zz", "", "Basic YSV6ejo="},
      {"neither", "", "", std::nullopt},
      {"user not UTF-8", "%FF", "pass", std::nullopt},
      {"password not UTF-8 counts as absent", "user", "%FF", "Basic dXNlcjo="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(basic_authorization(c.user, c.password), c.header);
  }
}

// The five credential headers survive only when scheme, host (compared case-insensitively) and
// effective port all match. Referer is replaced by the source URL without fragment or userinfo,
// and is dropped on an https to http downgrade. Headers such as Accept are never touched.
TEST(RedirectHeaders, SensitiveHeadersAndReferer) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool keeps_credentials;
    std::optional<std::string> referer;
  };
  const Case cases[] = {
      {"same origin", "https://h.test/a?q#f", "https://h.test/b", true, "https://h.test/a?q"},
      {"default port written out", "https://h.test/a", "https://h.test:443/b", true, "https://h.test/a"},
      {"other host", "https://h.test/a", "https://other.test/b", false, "https://h.test/a"},
      {"host case only", "https://h.test/a", "https://H.TEST/b", true, "https://h.test/a"},
      {"other port", "https://h.test/a", "https://h.test:8443/b", false, "https://h.test/a"},
      {"https to http", "https://h.test/a", "http://h.test/b", false, std::nullopt},
      {"http to https", "http://h.test/a", "https://h.test/b", false, "http://h.test/a"},
      {"credentials never in Referer", "https://u:p@h.test/a#x", "https://h.test/b", true, "https://h.test/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderMap h{{"Authorization", "Basic x"}, {"cookie", "c=1"},  {"Cookie2", "x"}, {"Proxy-Authorization", "p"},
                {"WWW-Authenticate", "w"},    {"Referer", "old"}, {"Accept", "a/b"}};
    const auto from = must_parse(c.from);
    const auto to = must_parse(c.to);
    apply_redirect_header_rules(h, from, to);
    for (const char* name : {"Authorization", "Cookie", "Cookie2", "Proxy-Authorization", "WWW-Authenticate"}) {
      EXPECT_EQ(has_header(h, name), c.keeps_credentials) << name;
    }
    // The old Referer value "old" never survives: there is either exactly the new one or none.
    EXPECT_EQ(h.values("Referer").size(), c.referer ? 1u : 0u);
    if (c.referer) {
      EXPECT_EQ(find_header(h, "Referer"), *c.referer);
    }
    EXPECT_EQ(find_header(h, "Accept"), "a/b");
  }
}

}  // namespace
}  // namespace kelo::http
