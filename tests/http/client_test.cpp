// The HTTP client against a real server on loopback.
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "tests/support/test_server.h"

namespace kelo::http {
namespace {

using test_support::TestServer;

// Fixture for one TestServer shared by every test in the suite, created once and deleted after the
// last test. Each test starts with the server's record cleared. Table-driven tests clear it again
// per case, so request counts refer to a single case.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->clear_requests(); }

  // Builds a fresh client on every call with the agent "kelo-test/1.0", which the header cases
  // expect as the default User-Agent. A given timeout becomes the client-wide deadline. A failed
  // build throws, so the test stops instead of using an empty client.
  static HttpClient client(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto s = new_http_client_settings();
    set_http_user_agent(s, "kelo-test/1.0");
    if (timeout) set_http_timeout(s, *timeout);
    auto c = build_http_client(std::move(s));
    if (!c) throw std::runtime_error("client build failed");
    return std::move(c).value();
  }
  static std::string url(std::string_view path) { return server_->url(path); }
  // Returns a copy of what the server recorded, so callers may combine or keep it after later
  // requests.
  static std::vector<test_support::RecordedRequest> requests() { return server_->requests(); }

  static TestServer* server_;
};
// Stays null outside the suite, between TearDownTestSuite and the next SetUpTestSuite.
TestServer* HttpClientTest::server_ = nullptr;

// Expected body of the /bytes/N paths: byte i is i mod 256. For example, n = 258 gives 0, 1, ...,
// 255, 0, 1.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 256);
  return out;
}

TEST_F(HttpClientTest, WhatTheServerReceives) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string url;
    HeaderMap configured;
    std::string target;
    std::vector<std::string> accept;
    std::vector<std::string> agent;
    std::vector<std::string> authorization;
  };
  const std::string base = "http://" + host;
  // The password has a percent-encoded space, so the expected Basic value is built from the
  // decoded credentials, not the raw text.
  const std::string creds = "http://user:pa%20ss@" + host;
  const Case cases[] = {
      {"defaults", base + "/status/200", {}, "/status/200", {"*/*"}, {"kelo-test/1.0"}, {}},
      {"configured accept, lower-case name",
       base + "/status/200",
       {{"accept", "text/x-own"}},
       "/status/200",
       {"text/x-own"},
       {"kelo-test/1.0"},
       {}},
      {"two accept values",
       base + "/status/200",
       {{"Accept", "a/b"}, {"Accept", "c/d"}},
       "/status/200",
       {"a/b", "c/d"},
       {"kelo-test/1.0"},
       {}},
      {"configured agent replaces",
       base + "/status/200",
       {{"User-Agent", "mine/2"}},
       "/status/200",
       {"*/*"},
       {"mine/2"},
       {}},
      {"credentials become Basic",
       creds + "/status/200?q=1",
       {},
       "/status/200?q=1",
       {"*/*"},
       {"kelo-test/1.0"},
       {"Basic dXNlcjpwYSBzcw=="}},
      {"user without password",
       "http://user@" + host + "/status/200",
       {},
       "/status/200",
       {"*/*"},
       {"kelo-test/1.0"},
       {"Basic dXNlcjo="}},
      {"configured Authorization wins",
       creds + "/status/200",
       {{"Authorization", "Bearer tok"}},
       "/status/200",
       {"*/*"},
       {"kelo-test/1.0"},
       {"Bearer tok"}},
      {"fragment not sent", base + "/status/200?a=b#frag", {}, "/status/200?a=b", {"*/*"}, {"kelo-test/1.0"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    auto request = new_http_request(client(), c.url);
    set_http_request_headers(request, c.configured);
    auto r = fetch(request);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto seen = requests();
    // Exactly one request shows that no redirect or retry happened for the case.
    ASSERT_EQ(seen.size(), 1u);
    const auto& s = seen[0];
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.version, "HTTP/1.1");
    EXPECT_EQ(s.target, c.target);
    // Host carries the explicit port because the test server listens on a non-default port.
    EXPECT_EQ(s.header_values("Host"), std::vector<std::string>{host});
    EXPECT_EQ(s.header_values("Accept"), c.accept);
    EXPECT_EQ(s.header_values("User-Agent"), c.agent);
    EXPECT_EQ(s.header_values("Authorization"), c.authorization);
    EXPECT_FALSE(s.has_header("Accept-Encoding"));
    EXPECT_FALSE(s.has_header("Cookie"));
  }
}

// Every status here is returned as the final response rather than an error or a followed redirect.
// That includes 300 and 304 with a Location and 302 without one. The reason phrase is the server's
// own text, empty for 599 with an empty "reason".
TEST_F(HttpClientTest, StatusesAndReasonPhrasesAreFinalResponses) {
  struct Case {
    std::uint16_t status;
    std::string query;
    std::string reason;
  };
  const Case cases[] = {
      {200, "", "OK"},
      {204, "", "No Content"},
      {299, "?reason=Fine", "Fine"},
      {300, "?location=/status/200", "Multiple Choices"},
      {304, "?location=/status/200", "Not Modified"},
      {302, "", "Found"},  // no Location: nothing to follow
      {404, "?body=gone", "Not Found"},
      {599, "?reason=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_->clear_requests();
    auto r = fetch(new_http_request(client(), url("/status/" + std::to_string(c.status) + c.query)));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->head.status, c.status);
    EXPECT_EQ(r->head.reason, c.reason);
    // One request per case confirms that the Location on 300 and 304 was not followed.
    EXPECT_EQ(requests().size(), 1u);
  }
}

// Each of the five redirect codes costs one extra request. Ten hops succeed in 11 requests, while
// an eleventh hop fails with too_many_redirects after the same 11, so the limit is ten redirects.
// A Location with the ftp scheme fails before a second request is sent.
TEST_F(HttpClientTest, RedirectChains) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<HttpErrorKind> error;
    std::size_t requests_sent;
  };
  const Case cases[] = {
      {"301", "/redirect/1?code=301", std::nullopt, 2},
      {"302", "/redirect/1?code=302", std::nullopt, 2},
      {"303", "/redirect/1?code=303", std::nullopt, 2},
      {"307", "/redirect/1?code=307", std::nullopt, 2},
      {"308", "/redirect/1?code=308", std::nullopt, 2},
      {"ten in a row", "/redirect/10", std::nullopt, 11},
      {"eleventh refused", "/redirect/11", HttpErrorKind::too_many_redirects, 11},
      {"to another scheme", "/redirect-to?url=ftp://127.0.0.1/x", HttpErrorKind::unsupported_scheme, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    auto r = fetch(new_http_request(client(), url(c.path)));
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error) << r.error().message;
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->head.status, 200);
      EXPECT_EQ(r->body, "done");
      // The final URL must be the chain's last hop. For single-hop cases the last three characters
      // of the path give the code, so "/redirect/1?code=301" expects "...?code=301". For
      // "/redirect/10" those characters are "/10", so the plain "/redirect/0" form is accepted
      // instead.
      EXPECT_TRUE(r->head.url.ends_with("/redirect/0?code=" + c.path.substr(c.path.size() - 3)) ||
                  r->head.url.ends_with("/redirect/0"))
          << r->head.url;
    }
    auto seen = requests();
    EXPECT_EQ(seen.size(), c.requests_sent);
    // The method stays GET on every hop, whatever the redirect code.
    for (const auto& s : seen) EXPECT_EQ(s.method, "GET");
  }
}

TEST_F(HttpClientTest, RedirectHeaderRulesOnTheWire) {
  // Reached through its own URL, this second server differs from server_ only in its port.
  TestServer other;  // same host, other port
  const std::string here = url("/status/200");
  struct Case {
    const char* name;
    std::string location;
    bool keeps_authorization;
  };
  const Case cases[] = {
      {"same origin, relative", "/headers", true},
      {"same origin, absolute", url("/headers"), true},
      {"other host", "http://localhost:" + std::to_string(server_->port()) + "/headers", false},
      {"other port", other.url("/headers"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    other.clear_requests();
    const std::string start = "/redirect-to?url=" + c.location;
    auto request = new_http_request(client(), url(start));
    set_http_request_headers(request, {{"Authorization", "Bearer secret"}, {"Cookie", "a=1"}});
    auto r = fetch(request);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto seen = requests();
    auto more = other.requests();
    // The first request always lands on server_, which serves the start URL, so seen[1] is the
    // redirected request whichever server took it.
    seen.insert(seen.end(), more.begin(), more.end());
    ASSERT_EQ(seen.size(), 2u);
    const auto& second = seen[1];
    EXPECT_EQ(second.has_header("Authorization"), c.keeps_authorization);
    EXPECT_EQ(second.has_header("Cookie"), c.keeps_authorization);
    EXPECT_EQ(second.header_values("Referer"), std::vector<std::string>{url(start)});
    EXPECT_FALSE(seen[0].has_header("Referer"));
  }
  (void)here;
}

// Three bodies are streamed through on_chunk: a fixed length written in 1000-byte pieces, a
// chunked transfer in 777-byte chunks, and an empty one. Non-empty bodies must arrive in more than
// one call, complete and in order, matching pattern(n).
TEST_F(HttpClientTest, BodiesArriveWholeAndInOrder) {
  for (const char* path : {"/bytes/100000?chunk=1000", "/bytes/100000?chunk=777&chunked=1", "/bytes/0"}) {
    SCOPED_TRACE(path);
    std::size_t chunks = 0;
    std::string body;
    ResponseHandler h;
    h.on_chunk = [&](std::span<const std::uint8_t> b) {
      ++chunks;
      body.append(reinterpret_cast<const char*>(b.data()), b.size());
      // Returning true asks the client to keep reading. False aborts, as the discard and abort
      // test shows.
      return true;
    };
    auto head = send_http_request(new_http_request(client(), url(path)), h);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    // Only "/bytes/0" expects an empty body; both other paths carry 100000 bytes.
    const std::size_t n = std::string_view(path).starts_with("/bytes/0") ? 0 : 100000;
    EXPECT_EQ(body, pattern(n));
    if (n > 0) {
      EXPECT_GT(chunks, 1u);
    }
    EXPECT_FALSE(has_header(head->headers, "X-Trailer"));  // trailers are not part of the head
  }
}

// A body cut short, truncated after 400 of 1000 bytes or reset after 5000, fails with a body
// error. This happens even though the head and some chunks were already delivered, so a handler
// must not treat data it received as complete until the call succeeds.
TEST_F(HttpClientTest, BrokenBodiesAreBodyErrors) {
  for (const char* path : {"/truncate/1000?send=400", "/reset/100000?send=5000"}) {
    SCOPED_TRACE(path);
    std::size_t received = 0;
    bool head_seen = false;
    ResponseHandler h;
    h.on_head = [&](const HttpResponseHead& head) {
      head_seen = true;
      EXPECT_EQ(head.status, 200);
      // BodyAction::read asks for the body to be streamed to on_chunk.
      return BodyAction::read;
    };
    h.on_chunk = [&](std::span<const std::uint8_t> b) {
      received += b.size();
      return true;
    };
    auto r = send_http_request(new_http_request(client(), url(path)), h);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::body) << r.error().message;
    EXPECT_TRUE(head_seen);
    EXPECT_GT(received, 0u);
  }
}

// Three handler outcomes are covered. Discarding at the head still succeeds with the head, and
// on_chunk is never called. on_chunk returning false fails with aborted. An exception thrown from
// on_chunk propagates out of send_http_request instead of becoming an HttpError.
TEST_F(HttpClientTest, HandlerCanDiscardAbortOrThrow) {
  ResponseHandler discard;
  bool chunk_called = false;
  discard.on_head = [](const HttpResponseHead&) { return BodyAction::discard; };
  // The assignment evaluates to true, so a wrong call here would also keep reading rather than
  // abort.
  discard.on_chunk = [&](std::span<const std::uint8_t>) { return chunk_called = true; };
  auto d = send_http_request(new_http_request(client(), url("/status/404?body=not-read")), discard);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->status, 404);
  EXPECT_FALSE(chunk_called);

  ResponseHandler stop;
  stop.on_chunk = [](std::span<const std::uint8_t>) { return false; };
  auto s = send_http_request(new_http_request(client(), url("/bytes/10000")), stop);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, HttpErrorKind::aborted);

  ResponseHandler boom;
  boom.on_chunk = [](std::span<const std::uint8_t>) -> bool { throw std::runtime_error("boom"); };
  EXPECT_THROW((void)send_http_request(new_http_request(client(), url("/bytes/10000")), boom), std::runtime_error);
}

// Each request is refused before anything is sent: a non-HTTP scheme, an unparsable URL, a header
// value carrying CR LF, and a header name with a space. The server's record must stay empty.
TEST_F(HttpClientTest, RequestsThatAreNeverSent) {
  struct Case {
    const char* name;
    std::string url;
    HeaderMap headers;
    HttpErrorKind error;
  };
  const Case cases[] = {
      {"ftp scheme",
       "ftp://127.0.0.1:" + std::to_string(server_->port()) + "/x",
       {},
       HttpErrorKind::unsupported_scheme},
      {"not a URL", "::nonsense::", {}, HttpErrorKind::invalid_url},
      {"header injection", url("/status/200"), {{"X-Test", "a\r\nX-Injected: 1"}}, HttpErrorKind::invalid_header},
      {"bad header name", url("/status/200"), {{"Bad Name", "v"}}, HttpErrorKind::invalid_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    auto request = new_http_request(client(), c.url);
    set_http_request_headers(request, c.headers);
    auto r = fetch(request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.error) << r.error().message;
    EXPECT_TRUE(requests().empty());
  }
}

// Nothing listens on loopback port 1, so the fetch fails with connect. The reserved ".invalid"
// domain never resolves, so that fetch fails with resolve.
TEST_F(HttpClientTest, ConnectionFailures) {
  auto refused = fetch(new_http_request(client(), "http://127.0.0.1:1/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::connect);
  auto unknown = fetch(new_http_request(client(), "http://no-such-host.invalid/"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, HttpErrorKind::resolve);
}

// A 1.5 s client deadline must end both a silent server and one that stalls after part of the
// body. Elapsed time of at least 1.4 s leaves slack for timer precision. Staying under 15 s,
// against the server's 30 s delay, shows that the deadline ended the request, not the server.
TEST_F(HttpClientTest, DeadlineCoversTheWholeRequest) {
  using namespace std::chrono;
  // A server that never answers, and one that stalls in the middle of the body.
  for (const char* path : {"/hang?seconds=30", "/stall/1000?after=10&seconds=30"}) {
    SCOPED_TRACE(path);
    const auto start = steady_clock::now();
    auto r = fetch(new_http_request(client(milliseconds(1500)), url(path)));
    const auto elapsed = steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::timeout) << r.error().message;
    EXPECT_GE(elapsed, milliseconds(1400));
    EXPECT_LT(elapsed, seconds(15));
  }
  // A request's own deadline replaces the client's.
  auto request = new_http_request(client(seconds(60)), url("/hang?seconds=30"));
  // The request's own 500 ms replaces the client's 60 s, so the request times out long before the
  // server's 30 s.
  request.timeout = milliseconds(500);
  const auto start = steady_clock::now();
  auto r = fetch(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpErrorKind::timeout);
  EXPECT_LT(steady_clock::now() - start, seconds(15));
}

// A stop token must cancel the request in every waiting phase: before any answer, after the head,
// and mid-body. The test waits up to 20 s for the server to record the request, so the stop
// arrives while the client is blocked. The fetch must then return cancelled within 5 s.
TEST_F(HttpClientTest, AStopEndsTheRequestAtOnceWhateverItWaits) {
  using namespace std::chrono;
  // No answer, a head and then nothing, part of a body and then nothing.
  for (const char* path : {"/hang?seconds=60", "/head-hang", "/stall/100000?after=5000&seconds=60"}) {
    SCOPED_TRACE(path);
    server_->clear_requests();
    std::stop_source stop;
    auto request = new_http_request(client(), url(path));
    request.stop = stop.get_token();
    std::optional<kelo::Result<HttpResponse, HttpError>> outcome;
    // fetch runs on its own thread; outcome is written there and read only after join, so no lock
    // is needed.
    std::thread sender([&] { outcome.emplace(fetch(request)); });
    const auto asked = steady_clock::now() + seconds(20);
    while (requests().empty() && steady_clock::now() < asked) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(requests().size(), 1u);
    const auto stopped = steady_clock::now();
    stop.request_stop();
    sender.join();
    EXPECT_LT(steady_clock::now() - stopped, seconds(5)) << "at the stop, not at the server's end";
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error().kind, HttpErrorKind::cancelled) << outcome->error().message;
  }
  // Stopped before it is sent: nothing reaches the server.
  server_->clear_requests();
  std::stop_source stop;
  stop.request_stop();
  auto request = new_http_request(client(), url("/bytes/10"));
  request.stop = stop.get_token();
  auto r = fetch(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
  EXPECT_TRUE(requests().empty());
}

// With http_proxy pointing at the test server and no_proxy cleared, a request for an unresolvable
// host goes to the proxy with an absolute-form target. A client with proxies disabled tries that
// host directly and fails to resolve it. Both clients are built and fetched while the variable is
// set.
TEST_F(HttpClientTest, ProxyEnvironmentIsHonouredUnlessDisabled) {
  // The test server answers absolute-form targets too, so it can play the proxy.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto via_proxy = fetch(new_http_request(client(), "http://far-away.invalid/status/200"));
  auto s = new_http_client_settings();
  disable_http_proxies(s);
  auto direct = fetch(new_http_request(build_http_client(std::move(s)).value(), "http://far-away.invalid/status/200"));
  // The variable is removed before any assertion, so a failing ASSERT cannot leave a proxy set for
  // later tests in the process.
  unsetenv("http_proxy");

  ASSERT_TRUE(via_proxy.has_value()) << via_proxy.error().message;
  EXPECT_EQ(via_proxy->head.status, 200);
  auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://far-away.invalid/status/200");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, HttpErrorKind::resolve);
}

// new_http_proxy accepts http and socks5h URLs and fails with invalid_proxy for an empty,
// schemeless or ftp URL. A default header value containing LF makes build_http_client fail.
TEST(HttpClientSettings, ProxyUrlsAreChecked) {
  EXPECT_TRUE(new_http_proxy("http://proxy.test:3128").has_value());
  EXPECT_TRUE(new_http_proxy("socks5h://proxy.test:1080").has_value());
  for (const char* bad : {"", "proxy", "ftp://proxy.test/"}) {
    SCOPED_TRACE(bad);
    auto p = new_http_proxy(bad);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, HttpErrorKind::invalid_proxy);
  }
  auto s = new_http_client_settings();
  s.default_headers.append("X-Bad", "a\nb");
  EXPECT_FALSE(build_http_client(std::move(s)).has_value());
}

}  // namespace
}  // namespace kelo::http
