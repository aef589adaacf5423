// The feed check against a real server on loopback.
#include "platform/updater/feed_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include "tests/support/test_server.h"

namespace kelo::updater {
namespace {

using test_support::Route;
using test_support::TestServer;

constexpr const char* feed_path = "/desktop/latest.json";

std::string record(const std::string& version, const std::string& url = "https://dl.kelo.test/kelo-0.2.0.deb") {
  return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":"c2ln"}}})";
}

UpdateChecker checker_for(const std::string& endpoint, http::HeaderMap headers = {}) {
  UpdaterSettings settings;
  settings.endpoints = {endpoint};
  settings.pubkey = "key";
  auto s = new_update_checker_settings("Kelo", semver::parse("0.1.1").value(), settings);
  s.request_headers = std::move(headers);
  s.timeout = check_timeout;
  auto checker = build_update_checker(std::move(s), [] {
    return Result<std::filesystem::path, UpdaterError>(std::filesystem::path("/opt/kelo/kelo"));
  });
  EXPECT_TRUE(checker.has_value());
  return std::move(checker).value();
}

class FeedCheckTest : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(FeedCheckTest, Outcomes) {
  struct Case {
    const char* name;
    Route route;
    std::optional<std::string> offered;  // the version text when an update is offered
    std::optional<UpdaterErrorKind> error;
  };
  const Case cases[] = {
      {"204 means no update", {feed_path, 204}, std::nullopt, std::nullopt},
      {"newer version", {feed_path, 200, {}, record("0.2.0")}, "0.2.0", std::nullopt},
      {"pre-release and build written out",
       {feed_path, 200, {}, record("1.3.0-beta.2+exp.5")},
       "1.3.0-beta.2+exp.5",
       std::nullopt},
      {"the running version", {feed_path, 200, {}, record("0.1.1")}, std::nullopt, std::nullopt},
      {"an older version", {feed_path, 200, {}, record("0.1.0")}, std::nullopt, std::nullopt},
      {"another 2xx carries the record", {feed_path, 203, {}, record("0.2.0")}, "0.2.0", std::nullopt},
      {"404", {feed_path, 404, {}, "not here"}, std::nullopt, UpdaterErrorKind::feed_status},
      {"500", {feed_path, 500}, std::nullopt, UpdaterErrorKind::feed_status},
      {"304 is not followed",
       {feed_path, 304, {{"Location", "/elsewhere"}}},
       std::nullopt,
       UpdaterErrorKind::feed_status},
      {"a feed grown for other clients",
       {feed_path,
        200,
        {},
        R"({"version":"0.2.0","channel":"stable","platforms":{"linux-x86_64":)"
        R"({"url":"https://dl.kelo.test/kelo-0.2.0.deb","signature":"c2ln","size":1234},)"
        R"("darwin-aarch64":{"url":"ftp://dl.kelo.test/kelo.tar.gz","signature":"c2ln"}}})"},
       "0.2.0",
       std::nullopt},
      {"not JSON", {feed_path, 200, {}, "<html>"}, std::nullopt, UpdaterErrorKind::invalid_release},
      {"empty body", {feed_path, 200, {}, ""}, std::nullopt, UpdaterErrorKind::invalid_release},
  };
  const auto checker = checker_for(server_.url(feed_path));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_routes({c.route});
    auto r = check_for_update(checker);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, *c.error) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*r)->version, *c.offered);
      EXPECT_EQ((*r)->download_url, "https://dl.kelo.test/kelo-0.2.0.deb");
      EXPECT_FALSE((*r)->timeout.has_value());  // the download gets no deadline
    }
  }
}

TEST_F(FeedCheckTest, RequestHeaders) {
  struct Case {
    const char* name;
    http::HeaderMap configured;
    std::vector<std::string> accept;
    std::vector<std::string> agent;
  };
  const Case cases[] = {
      {"defaults", {}, {"application/json"}, {update_client_agent()}},
      {"configured accept", {{"accept", "text/x-feed"}}, {"text/x-feed"}, {update_client_agent()}},
      {"configured agent", {{"User-Agent", "own/3"}}, {"application/json"}, {"own/3"}},
  };
  server_.set_routes({{feed_path, 204}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_requests();
    ASSERT_TRUE(check_for_update(checker_for(server_.url(feed_path), c.configured)).has_value());
    auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, feed_path);
    EXPECT_EQ(seen[0].header_values("Accept"), c.accept);
    EXPECT_EQ(seen[0].header_values("User-Agent"), c.agent);
    EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
  }
  EXPECT_TRUE(update_client_agent().starts_with("kelo-updater/"));
}

TEST_F(FeedCheckTest, EndpointPlaceholdersAndRedirects) {
  server_.set_routes({{"/feed/0.1.1/linux/x86_64", 200, {}, record("0.3.0")}});
  auto placeholders =
      check_for_update(checker_for(server_.url("/feed/{{current_version}}/%7B%7Btarget%7D%7D/{{arch}}")));
  ASSERT_TRUE(placeholders.has_value()) << placeholders.error().message;
  ASSERT_TRUE(placeholders->has_value());
  EXPECT_EQ((*placeholders)->version, "0.3.0");

  auto redirected = check_for_update(checker_for(server_.url("/redirect-to?url=/feed/0.1.1/linux/x86_64")));
  ASSERT_TRUE(redirected.has_value()) << redirected.error().message;
  EXPECT_TRUE(redirected->has_value());

  auto unreachable = check_for_update(checker_for("http://127.0.0.1:1/desktop/latest.json"));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, UpdaterErrorKind::http_client);
}

TEST_F(FeedCheckTest, ServerThatNeverAnswersEndsAfterTwentySeconds) {
  using namespace std::chrono;
  Route hang{feed_path};
  hang.hang = true;
  server_.set_routes({hang});
  const auto start = steady_clock::now();
  auto r = check_for_update(checker_for(server_.url(feed_path)));
  const auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UpdaterErrorKind::http_client);
  EXPECT_NE(r.error().message.find("timeout"), std::string::npos) << r.error().message;
  EXPECT_GE(elapsed, milliseconds(19900));
  EXPECT_LT(elapsed, seconds(40));
}

TEST_F(FeedCheckTest, AStopEndsTheCheckAtOnce) {
  using namespace std::chrono;
  Route hang{feed_path};
  hang.hang = true;
  server_.set_routes({hang});
  std::stop_source stop;
  std::optional<Result<std::optional<AvailableUpdate>, UpdaterError>> outcome;
  std::thread checking(
      [&] { outcome.emplace(check_for_update(checker_for(server_.url(feed_path)), stop.get_token())); });
  const auto asked = steady_clock::now() + seconds(20);
  while (server_.requests().empty() && steady_clock::now() < asked) std::this_thread::sleep_for(milliseconds(10));
  const auto stopped = steady_clock::now();
  stop.request_stop();
  checking.join();
  EXPECT_LT(steady_clock::now() - stopped, seconds(10)) << "at the stop, not at the 20-second time-out";
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, UpdaterErrorKind::cancelled) << outcome->error().message;
}

}  // namespace
}  // namespace kelo::updater
