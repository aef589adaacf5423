// The package download against a real server on loopback.
#include "platform/updater/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/updater/feed_check.h"
#include "tests/support/test_server.h"

namespace kelo::updater {
namespace {

using test_support::Route;
using test_support::TestServer;

// Byte i is (i + offset) % 256, so pattern(3, 255) is {255, 0, 1}. The tests compare bodies of the
// /bytes routes against pattern(n).
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t offset = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i + offset) % 256);
  return out;
}

// Only the version, URL and request headers are set. The download reads what it needs from these.
AvailableUpdate update_for(std::string url, http::HeaderMap headers = {}) {
  AvailableUpdate u;
  u.version = "0.2.0";
  u.download_url = std::move(url);
  u.request_headers = std::move(headers);
  return u;
}

// Copies the package bytes into a vector so they can be compared with pattern().
std::vector<std::uint8_t> received(const DownloadedPackage& p) {
  return {p.package.data(), p.package.data() + p.package.size()};
}

TEST(DownloadStatus, Text) {
  EXPECT_EQ(download_status_text(300), "Download request failed with status: 300 Multiple Choices");
  EXPECT_EQ(download_status_text(404), "Download request failed with status: 404 Not Found");
  // 599 has no standard reason phrase, so the text carries a placeholder instead.
  EXPECT_EQ(download_status_text(599), "Download request failed with status: 599 <unknown status code>");
  EXPECT_EQ(download_status_text(100), "Download request failed with status: 100 Continue");
}

class DownloadTest : public ::testing::Test {
 protected:
  TestServer server_;
};

// One request per case shows how configured headers and URL credentials become request headers,
// and which headers are never sent.
TEST_F(DownloadTest, WhatTheServerReceives) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    const char* name;
    std::string url;
    http::HeaderMap configured;
    std::vector<std::string> accept;
    std::vector<std::string> agent;
    std::vector<std::string> authorization;
    // The request target the server must see: path and query, without a fragment.
    std::string target;
  };
  const Case cases[] = {
      {"defaults", "http://" + host + "/pkg", {}, {"application/octet-stream"}, {update_client_agent()}, {}, "/pkg"},
      {"own accept, lower case",
       "http://" + host + "/pkg",
       {{"accept", "application/x-own"}},
       {"application/x-own"},
       {update_client_agent()},
       {},
       "/pkg"},
      {"two accept values",
       "http://" + host + "/pkg",
       {{"accept", "a/b"}, {"accept", "c/d"}},
       {"a/b", "c/d"},
       {update_client_agent()},
       {},
       "/pkg"},
      {"own agent",
       "http://" + host + "/pkg",
       {{"user-agent", "own/1"}},
       {"application/octet-stream"},
       {"own/1"},
       {},
       "/pkg"},
      {"credentials in the URL",
       "http://us%65r:pw@" + host + "/pkg?v=2#frag",
       {},
       {"application/octet-stream"},
       {update_client_agent()},
       {"Basic dXNlcjpwdw=="},
       "/pkg?v=2"},
      {"configured Authorization replaces",
       "http://user:pw@" + host + "/pkg",
       {{"authorization", "Bearer t"}},
       {"application/octet-stream"},
       {update_client_agent()},
       {"Bearer t"},
       "/pkg"},
  };
  // One route answers every case, so only the request side differs.
  server_.set_routes({{"/pkg", 200, {}, "package"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case makes requests() hold exactly that case's request.
    server_.clear_requests();
    auto r = download_update(update_for(c.url, c.configured));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.target);
    // The Host header carries the port of the test server.
    EXPECT_EQ(seen[0].header_values("Host"), std::vector<std::string>{host});
    EXPECT_EQ(seen[0].header_values("Accept"), c.accept);
    EXPECT_EQ(seen[0].header_values("User-Agent"), c.agent);
    EXPECT_EQ(seen[0].header_values("Authorization"), c.authorization);
    // No Accept-Encoding is sent, so the body arrives unencoded, and no Cookie is sent.
    EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
    EXPECT_FALSE(seen[0].has_header("Cookie"));
  }
}

// Only 2xx statuses succeed, including 204 and the unusual 299. Every other status becomes a
// download_status error whose message comes from download_status_text.
TEST_F(DownloadTest, Statuses) {
  struct Case {
    std::uint16_t status;
    std::string path;
    // nullopt means success, with body as the expected package.
    std::optional<std::string> error_text;
    std::string body;
  };
  const Case cases[] = {
      {200, "/status/200?body=abc", std::nullopt, "abc"},
      {204, "/status/204", std::nullopt, ""},
      {299, "/status/299?body=xyz", std::nullopt, "xyz"},
      {300, "/status/300?location=/status/200&body=no", download_status_text(300), ""},
      {304, "/status/304?location=/status/200", download_status_text(304), ""},
      {404, "/status/404?body=missing", "Download request failed with status: 404 Not Found", ""},
      {599, "/status/599?reason=Odd", "Download request failed with status: 599 <unknown status code>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_.clear_requests();
    auto r = download_update(update_for(server_.url(c.path)));
    EXPECT_EQ(server_.requests().size(), 1u);  // 300 and 304 are not followed
    if (c.error_text) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, UpdaterErrorKind::download_status);
      EXPECT_EQ(r.error().message, *c.error_text);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(std::string(r->package.data(), r->package.data() + r->package.size()), c.body);
    }
  }
}

// The package is always the 300000 bytes that came, whatever Content-Length says. content_length
// reports the parsed header: "+512" reads as 512, the first of two values is taken, and a comma or
// a value above 64 bits gives none.
TEST_F(DownloadTest, BodyIsReadWholeWhateverTheAnnouncedLength) {
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::uint64_t> content_length;
  };
  const Case cases[] = {
      {"announced exactly", "", 300000},
      {"chunked, none announced", "?chunked=1", std::nullopt},
      {"chunked with a plus sign", "?chunked=1&length=%2B512", 512},
      {"chunked, two values: the first counts", "?chunked=1&length=7&length=9", 7},
      {"chunked, a comma", "?chunked=1&length=1,2", std::nullopt},
      {"chunked, above 64 bits", "?chunked=1&length=18446744073709551616", std::nullopt},
      {"chunked, announced far more", "?chunked=1&length=400000000", 400000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = download_update(
        update_for(server_.url("/bytes/300000" + c.query + (c.query.empty() ? "?" : "&") + "chunk=7000")));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(received(*r), pattern(300000));
    EXPECT_EQ(r->content_length, c.content_length);
    // Grown from the bytes as they came, not reserved by the announced length.
    EXPECT_LT(r->package.capacity(), 2 * 300000u);
  }
}

// Refused schemes, broken bodies, too many redirects and a missing host all surface as http_client
// errors. requests_sent shows how far each one got.
TEST_F(DownloadTest, FailuresAreHttpClientErrors) {
  struct Case {
    const char* name;
    std::string url;
    std::size_t requests_sent;
  };
  const Case cases[] = {
      {"ftp URL: nothing sent", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/pkg", 0},
      {"connection reset after some chunks", server_.url("/reset/1000000?send=200000"), 1},
      {"body shorter than announced", server_.url("/truncate/5000?send=1000"), 1},
      {"an eleventh redirect", server_.url("/redirect/11"), 11},
      {"no host", "http:///pkg", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    auto r = download_update(update_for(c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::http_client) << r.error().message;
    EXPECT_EQ(server_.requests().size(), c.requests_sent);
  }
  // Ten redirects in a row still succeed and end at the "done" body.
  auto ten = download_update(update_for(server_.url("/redirect/10")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(std::string(ten->package.data(), ten->package.data() + ten->package.size()), "done");
}

TEST_F(DownloadTest, APauseWithinTheStallWindowIsWaitedFor) {
  using namespace std::chrono;
  // Longer than the feed's 20-second time-out, shorter than the default stall
  // window: the download has no deadline of its own.
  const auto start = steady_clock::now();
  // The body stops for 25 seconds after 1000 bytes, which is well inside the default 60-second
  // stall window.
  auto r = download_update(update_for(server_.url("/stall/4096?after=1000&seconds=25")));
  const auto elapsed = steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(received(*r), pattern(4096));
  // 24 rather than 25 leaves room for timer coarseness on the server side.
  EXPECT_GE(elapsed, seconds(24));
}

TEST(DownloadLimits, Defaults) {
  const DownloadLimits limits;
  EXPECT_EQ(limits.stall_window, std::chrono::seconds(60));
  EXPECT_EQ(limits.stall_bytes, 1024u);
  // 512 MiB is the 536870912 bytes quoted in the size-limit messages.
  EXPECT_EQ(limits.max_package_bytes, 512u * 1024 * 1024);
}

TEST_F(DownloadTest, TooLargeByContentLengthIsRefusedBeforeTheBody) {
  // The default limit: 600 MB announced, ten bytes sent.
  auto r = download_update(update_for(server_.url("/bytes/10?length=600000000")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::http_client);
  EXPECT_EQ(r.error().message, "the package is larger than 536870912 bytes");
}

// Each body is pattern(n) of the size in its path. The limit is 10000 bytes: exactly 10000 fits,
// 10001 fails, announced or chunked. A chunked body that outgrows a small announced length still
// fails, so the bytes actually received are counted.
TEST_F(DownloadTest, PackageSizeLimit) {
  struct Case {
    const char* name;
    std::string path;
    bool fits;
  };
  const Case cases[] = {
      {"announced at the limit", "/bytes/10000?chunk=1000", true},
      {"announced one over", "/bytes/10001?chunk=1000", false},
      {"chunked at the limit", "/bytes/10000?chunk=1000&chunked=1", true},
      {"chunked, one over", "/bytes/10001?chunk=1000&chunked=1", false},
      {"chunked, far over", "/bytes/50000000?chunk=65536&chunked=1", false},
      {"announced small, chunked body far over", "/bytes/50000000?chunk=65536&chunked=1&length=100", false},
  };
  DownloadLimits limits;
  limits.max_package_bytes = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = download_update(update_for(server_.url(c.path)), limits);
    if (c.fits) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(received(*r), pattern(10000));
      // A package that fits never holds more room than the limit.
      EXPECT_LE(r->package.capacity(), 10000u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, "the package is larger than 10000 bytes");
    }
  }
}

// With a 3-second window and 1024 bytes, each server behaviour must end as a stall well before the
// server would give up after 60 seconds.
TEST_F(DownloadTest, AStallEndsTheDownload) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"no answer at all", "/hang?seconds=60"},
      {"a head, then nothing", "/head-hang"},
      {"part of the body, then nothing", "/stall/100000?after=5000&seconds=60"},
      {"a trickle below the limit", "/bytes/100000?chunk=100&delay=0.5"},
  };
  DownloadLimits limits;
  limits.stall_window = seconds(3);
  limits.stall_bytes = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = steady_clock::now();
    auto r = download_update(update_for(server_.url(c.path)), limits);
    const auto elapsed = steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UpdaterErrorKind::http_client);
    EXPECT_NE(r.error().message.find("stalled"), std::string::npos) << r.error().message;
    EXPECT_GE(elapsed, seconds(3));
    EXPECT_LT(elapsed, seconds(50)) << "ended by the stall window, not by the server";
  }
}

// The highest resident size of this process so far.
std::size_t peak_resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The value is given in kB, hence the factor 1024.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(DownloadTest, ABodyThatNeverEndsHoldsLittleMoreThanTheLimit) {
  DownloadLimits limits;
  // 64 << 20 is 67108864 bytes, the number in the expected message.
  limits.max_package_bytes = 64 << 20;
  const std::size_t before = peak_resident_bytes();
  ASSERT_GT(before, 0u);
  // Chunked with no length announced: the buffer grows as the bytes come.
  auto r = download_update(update_for(server_.url("/bytes/2000000000?chunked=1")), limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the package is larger than 67108864 bytes");
  const std::size_t grown = peak_resident_bytes() - before;
  // The peak may exceed the limit by at most 16 MiB, which would catch a buffer that kept growing
  // far beyond it.
  EXPECT_LE(grown, limits.max_package_bytes + (16 << 20)) << "the download held " << (grown >> 20) << " MiB";
}

// 1000 bytes every half second is 2000 bytes a second, about 10000 in the 5-second window, so it
// stays well above 1024.
TEST_F(DownloadTest, ASlowSteadyTransferIsNoStall) {
  DownloadLimits limits;
  limits.stall_window = std::chrono::seconds(5);
  limits.stall_bytes = 1024;
  // 2000 bytes a second for four seconds.
  auto r = download_update(update_for(server_.url("/bytes/8000?chunk=1000&delay=0.5")), limits);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(received(*r), pattern(8000));
}

// At 2000 bytes a second the million bytes would take about 500 seconds, so only the stop can end
// the download within the 10-second bound.
TEST_F(DownloadTest, AStopEndsTheDownloadAtOnce) {
  using namespace std::chrono;
  // A kilobyte each half second: far from done when the stop comes.
  std::stop_source stop;
  std::optional<Result<DownloadedPackage, UpdaterError>> outcome;
  // outcome is written only by this thread and read only after join(), so no further locking is
  // needed.
  std::thread downloading([&] {
    outcome.emplace(
        download_update(update_for(server_.url("/bytes/1000000?chunk=1000&delay=0.5")), {}, stop.get_token()));
  });
  const auto asked = steady_clock::now() + seconds(20);
  while (server_.requests().empty() && steady_clock::now() < asked) std::this_thread::sleep_for(milliseconds(10));
  const auto stopped = steady_clock::now();
  stop.request_stop();
  downloading.join();
  EXPECT_LT(steady_clock::now() - stopped, seconds(10));
  ASSERT_TRUE(outcome.has_value());
  // A stopped download yields an error, not a partial package.
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, UpdaterErrorKind::cancelled) << outcome->error().message;
}

}  // namespace
}  // namespace kelo::updater
