// The pop-up rule as tables of event sequences: the user's inputs and the
// page's requests, each request with the verdict it must get.
#include "platform/core/popup_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PopupGate::Clock;

// The default top-level page for every case. `own` and `own_page` share its origin, and `frame` is
// another site. The origin strings passed to `user_input` carry no trailing slash.
const std::string top = "https://service.test/dashboard";
const std::string own = "https://service.test/";
const std::string own_page = "https://service.test/projects/7?tab=files";
const std::string frame = "https://frame.test/";
const std::string frame_origin = "https://frame.test";
const std::string service_origin = "https://service.test";

// One event in a case. An input uses only `at` and `text`, while a request also carries the
// engine's gesture flag and its expected verdict.
struct Step {
  enum class Kind { input, request };
  Kind kind = Kind::request;
  std::chrono::milliseconds at{0};
  std::string text;  // the input's origin, or the request's referrer
  UserGesture gesture = UserGesture::absent;
  PopupVerdict expected = PopupVerdict::drop;
  int repeat = 1;  // the same request this many times, 1 ms apart
};

// The gesture, verdict and repeat set here are never read, because the loop passes an input to
// `user_input` and continues.
Step input(std::chrono::milliseconds at, std::string origin) {
  return {Step::Kind::input, at, std::move(origin), UserGesture::absent, PopupVerdict::drop, 1};
}
Step request(std::chrono::milliseconds at, std::string referrer, UserGesture gesture, PopupVerdict expected,
             int repeat = 1) {
  return {Step::Kind::request, at, std::move(referrer), gesture, expected, repeat};
}

constexpr auto none = UserGesture::absent;
constexpr auto gesture = UserGesture::present;
constexpr auto out = PopupVerdict::hand_out;
constexpr auto drop = PopupVerdict::drop;

// Only the about:blank case overrides the top-level page.
struct Case {
  std::string name;
  std::vector<Step> steps;
  std::string top_url = top;
};

// This gate differs from `HandOutLimit` in how a click's window relates to the page's own
// allowance. In "a click in the page: one window, and one more as the page's own", the click pays
// for 5 ms and the untouched allowance pays for 6 ms. The next 48 requests, from 7 ms to 54 ms,
// are dropped. In "a window from a click leaves the page's own allowance", the window at 105 ms
// does not restart the page's second, so 1000 ms is handed out.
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
    {"a click in the page: one window, and one more as the page's own",
     {input(0ms, service_origin), request(5ms, own, gesture, out), request(6ms, own, gesture, out),
      request(7ms, own, gesture, drop, 48)}},
    {"a window from a click leaves the page's own allowance",
     {request(0ms, own, none, out), input(100ms, service_origin), request(105ms, own, gesture, out),
      request(1000ms, own, none, out)}},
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
};

// Each case gets a fresh gate, and all times are offsets from a default `time_point`, so only
// differences count.
TEST(PopupGate, Verdicts) {
  for (const auto& c : cases) {
    PopupGate gate;
    const Clock::time_point start{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Kind::input) {
        gate.user_input(s.text, start + s.at);
        continue;
      }
      // Each repetition is judged 1 ms after the one before, against the case's top page and the
      // step's referrer.
      for (int n = 0; n < s.repeat; ++n) {
        EXPECT_EQ(gate.judge(c.top_url, s.text, s.gesture, start + s.at + std::chrono::milliseconds(n)), s.expected)
            << c.name << ": step " << i << ", request " << n + 1 << " of " << s.repeat;
      }
    }
  }
}

}  // namespace
}  // namespace kelo::shell
