// HTTPS against a test server whose CA is trusted only inside the namespace
// that tests/support/with-test-tls.sh sets up; nothing in the client is
// told about the test CA.
#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "tests/support/test_server.h"

namespace kelo::http {
namespace {

using test_support::Scheme;
using test_support::ServerOptions;
using test_support::TestServer;

// The redirect to "other" succeeds over TLS on the secure server's port. So both names must reach
// the test servers and be covered by the trusted certificate inside the test namespace.
constexpr const char* service = "service.kelo.test";
constexpr const char* other = "other.kelo.test";

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped unless test_tls_dir reports the test TLS setup made by the wrapper script.
    if (!test_support::test_tls_dir()) GTEST_SKIP() << "needs root: run under tests/support/with-test-tls.sh";
  }
  // Built with default trust only: no CA or certificate option is set.
  static HttpClient client() {
    auto s = new_http_client_settings();
    set_http_user_agent(s, "kelo-test/1.0");
    return build_http_client(std::move(s)).value();
  }
  static ServerOptions https(const char* host) {
    ServerOptions o;
    o.scheme = Scheme::https;
    o.host_name = host;
    return o;
  }
};

// Verification goes through the system trust store. The server records the request as TLS, and
// Host carries the service name with its port.
TEST_F(HttpsTest, TrustedThroughTheSystemStore) {
  TestServer server(https(service));
  auto r = fetch(new_http_request(client(), server.url("/status/200?body=hello")));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->body, "hello");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].tls);
  EXPECT_EQ(seen[0].header_values("Host"),
            std::vector<std::string>{std::string(service) + ":" + std::to_string(server.port())});
}

// A certificate outside the trust store, and a trusted one reached by a name it does not carry,
// both fail with tls. The server's record stays empty in both cases, so the handshake failure
// stops the request before anything is read.
TEST_F(HttpsTest, CertificatesThatDoNotVerifyAreRefused) {
  const auto dir = *test_support::test_tls_dir();
  ServerOptions untrusted = https(service);
  untrusted.cert = dir / "untrusted.pem";
  untrusted.key = dir / "untrusted.key";
  TestServer self_signed(untrusted);
  TestServer trusted(https("localhost"));  // "localhost" is not a name of the certificate
  for (TestServer* s : {&self_signed, &trusted}) {
    auto r = fetch(new_http_request(client(), s->url("/status/200")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::tls) << r.error().message;
    EXPECT_TRUE(s->requests().empty());
  }
}

// Each case redirects once with 307. Authorization survives only the same-origin hop. Referer is
// omitted only on the https to http downgrade and is otherwise the full start URL.
TEST_F(HttpsTest, RedirectsAcrossSchemesAndHosts) {
  TestServer secure(https(service));
  ServerOptions plain_options;
  plain_options.host_name = service;
  // The plain server shares the host name, so the first two cases differ from same origin only by
  // scheme and port.
  TestServer plain(plain_options);
  const std::string other_secure = "https://" + std::string(other) + ":" + std::to_string(secure.port());
  struct Case {
    const char* name;
    TestServer* first;
    std::string location;
    bool keeps_authorization;
    bool sends_referer;
  };
  const Case cases[] = {
      {"https to http", &secure, plain.url("/headers"), false, false},
      {"http to https", &plain, secure.url("/headers"), false, true},
      {"https to another host", &secure, other_secure + "/headers", false, true},
      {"https, same origin", &secure, secure.url("/headers"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secure.clear_requests();
    plain.clear_requests();
    const std::string start = c.first->url("/redirect-to?code=307&url=" + c.location);
    auto request = new_http_request(client(), start);
    set_http_request_headers(request, {{"Authorization", "Bearer secret"}});
    auto r = fetch(request);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    // The last request recorded on either server is the redirected one.
    auto a = secure.requests();
    auto b = plain.requests();
    // Exactly two requests across both servers: the start and the single redirected one.
    ASSERT_EQ(a.size() + b.size(), 2u);
    // The second request's server follows from the scheme alone, because other_secure uses the
    // secure server's port.
    const bool second_on_secure = c.location.starts_with("https");
    const auto& second = second_on_secure ? a.back() : b.back();
    EXPECT_EQ(second.target, "/headers");
    EXPECT_EQ(second.has_header("Authorization"), c.keeps_authorization);
    if (c.sends_referer) {
      EXPECT_EQ(second.header_values("Referer"), std::vector<std::string>{start});
    } else {
      EXPECT_FALSE(second.has_header("Referer"));
    }
  }
}

}  // namespace
}  // namespace kelo::http
