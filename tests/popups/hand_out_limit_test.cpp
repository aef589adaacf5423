// The limit on addresses handed out, as tables of event sequences: the
// user's inputs and the page's requests (new windows, and main-frame
// navigations stopped because they leave the service), each request with
// the verdict it must get.
#include "platform/core/hand_out_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = HandOutLimit::Clock;

// The default top-level page for every case. `own` and `own_page` share its origin, and `frame` is
// another site. The two origin strings are what `user_input` receives, so they have no trailing
// slash, unlike the referrers.
const std::string top = "https://service.test/dashboard";
const std::string own = "https://service.test/";
const std::string own_page = "https://service.test/projects/7?tab=files";
const std::string frame = "https://frame.test/";
const std::string frame_origin = "https://frame.test";
const std::string service_origin = "https://service.test";

// One event in a case. An input uses only `at` and `text`. A request or a navigation also carries
// the engine's gesture flag and the verdict it must get. Fields a kind does not use keep their
// defaults.
struct Step {
  enum class Kind { input, request, navigation };
  Kind kind = Kind::request;
  // Offset from the case's start. With `repeat` n the step runs at `at`, `at`+1 ms, … `at`+n−1 ms,
  // so a step at 1 ms repeated 49 times covers 1 ms to 49 ms.
  std::chrono::milliseconds at{0};
  std::string text;  // the input's origin, or the request's referrer
  UserGesture gesture = UserGesture::absent;
  HandOutVerdict expected = HandOutVerdict::drop;
  int repeat = 1;  // the same request this many times, 1 ms apart
};

// The gesture, verdict and repeat given here are never read, because the test loop hands an input
// straight to `user_input` and moves on.
Step input(std::chrono::milliseconds at, std::string origin) {
  return {Step::Kind::input, at, std::move(origin), UserGesture::absent, HandOutVerdict::drop, 1};
}
Step request(std::chrono::milliseconds at, std::string referrer, UserGesture gesture, HandOutVerdict expected,
             int repeat = 1) {
  return {Step::Kind::request, at, std::move(referrer), gesture, expected, repeat};
}

// A stopped main-frame navigation: the engine asked about it with `gesture`.
Step navigation(std::chrono::milliseconds at, UserGesture gesture, HandOutVerdict expected, int repeat = 1) {
  // The text stays empty because a navigation is judged by the address that `navigation_url`
  // builds, not by a referrer.
  return {Step::Kind::navigation, at, "", gesture, expected, repeat};
}

// Short aliases keep each case of the table on one or two lines.
constexpr auto none = UserGesture::absent;
constexpr auto gesture = UserGesture::present;
constexpr auto out = HandOutVerdict::hand_out;
constexpr auto drop = HandOutVerdict::drop;

struct Case {
  std::string name;
  std::vector<Step> steps;
  // Only the about:blank case overrides this default.
  std::string top_url = top;
};

// In "a burst from the page" the first request at 0 ms is handed out. Everything up to 999 ms is
// dropped, 1000 ms is handed out again, and 2500 ms is handed out because 1500 ms have passed
// since 1000. In "a window from a click starts the page's own second again" the click's hand-out
// at 105 ms restarts the second. So 1000 ms is dropped and 1105 ms is handed out. The last case
// shows that one click pays for one address only, whether that is a window or a navigation.
const std::vector<Case> cases = {
    {"the page's timer opens a window", {request(0ms, own, none, out)}},
    {"the page's own path and query as referrer", {request(0ms, own_page, none, out)}},
    {"a burst from the page: one a second",
     {request(0ms, own, none, out), request(1ms, own, none, drop, 49), request(999ms, own, none, drop),
      request(1000ms, own, none, out), request(1001ms, own, none, drop), request(2500ms, own, none, out)}},
    {"the engine's gesture flag without a click is the page's own request",
     {request(0ms, own, gesture, out), request(10ms, own, gesture, drop), request(1010ms, own, gesture, out)}},
    {"a frame of another site without a click", {request(0ms, frame, none, drop, 300)}},
    {"a frame with the engine's gesture flag but no click", {request(0ms, frame, gesture, drop, 5)}},
    {"the user's click in the frame: one window",
     {input(0ms, frame_origin), request(5ms, frame, gesture, out), request(6ms, frame, gesture, drop, 49)}},
    {"each click in the frame gives one window",
     {input(0ms, frame_origin), request(5ms, frame, gesture, out), input(300ms, frame_origin),
      request(305ms, frame, gesture, out), request(306ms, frame, gesture, drop)}},
    {"a click in the page does not open the frame's window",
     {input(0ms, service_origin), request(5ms, frame, gesture, drop)}},
    {"a click in the frame does not serve its later timer",
     {input(0ms, frame_origin), request(2000ms, frame, none, drop)}},
    {"a click too long ago", {input(0ms, frame_origin), request(5001ms, frame, gesture, drop)}},
    {"a newer click elsewhere replaces the frame's",
     {input(0ms, frame_origin), input(10ms, service_origin), request(20ms, frame, gesture, drop),
      request(30ms, own, gesture, out)}},
    {"a click in the page: one window; what the same handler asks next is the page's own, within the second",
     {input(0ms, service_origin), request(5ms, own, gesture, out), request(6ms, own, gesture, drop, 49),
      request(1005ms, own, none, out)}},
    {"a window from a click starts the page's own second again",
     {request(0ms, own, none, out), input(100ms, service_origin), request(105ms, own, gesture, out),
      request(1000ms, own, none, drop), request(1105ms, own, none, out)}},
    {"no referrer: never the page's own", {request(0ms, "", none, drop), request(2000ms, "", gesture, drop)}},
    {"no referrer with the user's click: one window",
     {input(0ms, service_origin), request(5ms, "", gesture, out), request(6ms, "", gesture, drop)}},
    {"the service host over http is another origin", {request(0ms, "http://service.test/", none, drop)}},
    {"the service host on another port is another origin", {request(0ms, "https://service.test:8443/", none, drop)}},
    {"a subdomain is another origin", {request(0ms, "https://a.service.test/", none, drop)}},
    {"a referrer that is no address", {request(0ms, "not an address", none, drop)}},
    {"a top-level page without an origin trusts no referrer",
     {request(0ms, "about:blank", none, drop), input(10ms, "null"), request(15ms, "about:blank", gesture, out)},
     "about:blank"},
    // Main-frame navigations that leave the service, under the same limit.
    {"a burst of navigations from the page: one a second",
     {navigation(0ms, none, out), navigation(1ms, none, drop, 49), navigation(1000ms, none, out)}},
    {"a navigation on the user's click: one per click",
     {input(0ms, service_origin), navigation(5ms, gesture, out), navigation(6ms, gesture, drop, 49),
      input(300ms, service_origin), navigation(305ms, gesture, out)}},
    {"a click in a frame lets its navigation of the page out",
     {input(0ms, frame_origin), navigation(5ms, gesture, out)}},
    {"the engine's gesture flag without a click is the page's own",
     {navigation(0ms, gesture, out), navigation(10ms, gesture, drop)}},
    {"a click does not serve a navigation the engine saw no gesture for",
     {request(0ms, own, none, out), input(100ms, service_origin), navigation(105ms, none, drop),
      navigation(150ms, gesture, out)}},
    {"new windows and navigations share one limit",
     {request(0ms, own, none, out), navigation(10ms, none, drop), navigation(1000ms, none, out),
      request(1005ms, own, none, drop)}},
    {"one click is one address, window or navigation",
     {input(0ms, service_origin), request(5ms, own, gesture, out), navigation(6ms, gesture, drop)}},
};

// The address each navigation step is about; the gate hears of the engine's
// question first, as the backend does.
std::string navigation_url(std::size_t step) { return "https://other.test/n?step=" + std::to_string(step) + "#x"; }

// Each case gets its own gate, so no allowance or click carries over from the case before. Times
// are a default `time_point` plus offsets, so only their differences matter.
TEST(HandOutLimit, Verdicts) {
  for (const auto& c : cases) {
    HandOutLimit gate;
    const Clock::time_point start{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Kind::input) {
        gate.user_input(s.text, start + s.at);
        continue;
      }
      // The engine's gesture for the address is recorded before the stopped navigation is judged.
      // An address the engine was never asked about counts as having no gesture, as the next test
      // shows.
      if (s.kind == Step::Kind::navigation) {
        for (int n = 0; n < s.repeat; ++n) {
          const std::string url = navigation_url(i) + std::to_string(n);
          gate.navigation_decided(url, s.gesture);
          EXPECT_EQ(gate.judge_navigation(url, start + s.at + std::chrono::milliseconds(n)), s.expected)
              << c.name << ": step " << i << ", navigation " << n + 1 << " of " << s.repeat;
        }
        continue;
      }
      // A request is judged against the case's top page with the step's referrer, each repetition
      // 1 ms after the one before.
      for (int n = 0; n < s.repeat; ++n) {
        EXPECT_EQ(gate.judge(c.top_url, s.text, s.gesture, start + s.at + std::chrono::milliseconds(n)), s.expected)
            << c.name << ": step " << i << ", request " << n + 1 << " of " << s.repeat;
      }
    }
  }
}

// The gesture of a navigation is the one the engine gave when it asked about
// that address (a fragment aside); an address it never asked about has none.
TEST(HandOutLimit, ANavigationsGestureIsTheOneTheEngineGaveForItsAddress) {
  const Clock::time_point start{};
  // `decided` lists the engine's questions in order, and `stopped` is the address then judged.
  // `expected` depends only on the gesture recorded for that address.
  struct GestureCase {
    const char* name;
    std::vector<std::pair<std::string, UserGesture>> decided;
    std::string stopped;
    HandOutVerdict expected;
  };
  const GestureCase gesture_cases[] = {
      {"the same address", {{"https://other.test/a", gesture}}, "https://other.test/a", out},
      {"the same address with another fragment", {{"https://other.test/a#top", gesture}}, "https://other.test/a", out},
      {"never asked about", {{"https://other.test/a", gesture}}, "https://other.test/b", drop},
      {"the newest question for the address counts",
       {{"https://other.test/a", gesture}, {"https://other.test/a", none}},
       "https://other.test/a",
       drop},
      {"an old question pushed out by many newer ones",
       [] {
         // The address with the gesture comes first, followed by forty newer questions about other
         // addresses. The case expects these to push the first one out, so its gesture is gone.
         std::vector<std::pair<std::string, UserGesture>> many{{"https://other.test/a", gesture}};
         for (int n = 0; n < 40; ++n) many.emplace_back("https://service.test/frame?n=" + std::to_string(n), none);
         return many;
       }(),
       "https://other.test/a", drop},
  };
  for (const auto& c : gesture_cases) {
    HandOutLimit gate;
    // The page's own allowance is spent, so only a gesture lets it out.
    ASSERT_EQ(gate.judge(top, own, none, start), out);
    // The click comes after the gate has spent its allowance and before any navigation is decided,
    // so it is fresh for the judgment at 20 ms.
    gate.user_input(service_origin, start + 10ms);
    for (const auto& [url, flag] : c.decided) gate.navigation_decided(url, flag);
    EXPECT_EQ(gate.judge_navigation(c.stopped, start + 20ms), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kelo::shell
