// The main-frame inference, as tables of engine event sequences: for each
// event, the answer the backend must carry out, and in the end which
// addresses the navigation hook was asked about (a frame's address must never
// be among them).
#include "platform/core/main_frame_load.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo::shell {
namespace {

using Decision = MainFrameLoad::Decision;

const std::string service = "https://service.test";
const std::string partner = "https://partner.test";  // another host the hook allows
const std::string other = "https://other.test";

// One engine event and what the class must answer to it.
struct Step {
  enum class Kind { expect, expect_form, decide, start, redirect, response, blocked, commit, fail, finish };
  Kind kind = Kind::expect;
  std::string url;
  FrameHint hint = FrameHint::unknown;
  bool redirect = false;
  LoadError error = LoadError::other;
  int http_status = 200;
  bool still_loading = false;
  // Expected answers; each applies to its kind of event.
  std::optional<Decision> decision;
  std::optional<bool> answer;                         // redirect, response, blocked, commit
  std::optional<std::optional<std::string>> started;  // start
  std::optional<NavigationOutcome> outcome;           // finish
  std::optional<std::optional<std::string>> finished_url;
};

Step step(Step::Kind kind, std::string url) {
  Step s;
  s.kind = kind;
  s.url = std::move(url);
  return s;
}
Step expect(std::string url) { return step(Step::Kind::expect, std::move(url)); }
Step expect_form(std::string action) { return step(Step::Kind::expect_form, std::move(action)); }
Step decide(std::string url, FrameHint hint, Decision decision) {
  Step s = step(Step::Kind::decide, std::move(url));
  s.hint = hint;
  s.decision = decision;
  return s;
}
Step decide_redirect(std::string url, FrameHint hint, Decision decision) {
  Step s = decide(std::move(url), hint, decision);
  s.redirect = true;
  return s;
}
Step start(std::optional<std::string> reported) {
  Step s = step(Step::Kind::start, "");
  s.started = std::move(reported);
  return s;
}
Step answered(Step::Kind kind, std::string url, bool answer) {
  Step s = step(kind, std::move(url));
  s.answer = answer;
  return s;
}
Step redirected(std::string view_url, bool go_on) { return answered(Step::Kind::redirect, std::move(view_url), go_on); }
Step response(std::string url, bool shown) { return answered(Step::Kind::response, std::move(url), shown); }
Step blocked(std::string url, bool load_again) { return answered(Step::Kind::blocked, std::move(url), load_again); }
Step commit(std::string view_url, bool go_back) { return answered(Step::Kind::commit, std::move(view_url), go_back); }
Step fail(std::string url, LoadError error) {
  Step s = step(Step::Kind::fail, std::move(url));
  s.error = error;
  return s;
}
Step finish(std::string view_url, int http_status, NavigationOutcome outcome, std::optional<std::string> finished_url,
            bool still_loading = false) {
  Step s = step(Step::Kind::finish, std::move(view_url));
  s.http_status = http_status;
  s.still_loading = still_loading;
  s.outcome = outcome;
  s.finished_url = std::move(finished_url);
  return s;
}

constexpr NavigationOutcome success{true, WebErrorStatus::unknown, false};
constexpr NavigationOutcome cancelled{false, WebErrorStatus::operation_canceled, false};
constexpr NavigationOutcome cancelled_by_newer{false, WebErrorStatus::operation_canceled, true};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> judged;  // addresses the hook was asked about, in order
  std::optional<std::string> failed_url = std::nullopt;
};

bool same_outcome(const NavigationOutcome& a, const NavigationOutcome& b) {
  return a.success == b.success && a.superseded == b.superseded && (a.success || a.status == b.status);
}

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  std::vector<std::string> judged;
  MainFrameLoad load([&](std::string_view url) {
    judged.emplace_back(url);
    return url.starts_with(service + "/") || url.starts_with(partner + "/");
  });
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " " + s.url);
    switch (s.kind) {
      case Step::Kind::expect:
        load.expect(s.url);
        break;
      case Step::Kind::expect_form:
        load.expect(s.url, ExpectedAs::form_action);
        break;
      case Step::Kind::decide:
        EXPECT_EQ(load.decided(s.url, s.hint, s.redirect), *s.decision);
        break;
      case Step::Kind::start:
        EXPECT_EQ(load.started(), *s.started);
        break;
      case Step::Kind::redirect:
        EXPECT_EQ(load.redirected(s.url), *s.answer);
        break;
      case Step::Kind::response:
        EXPECT_EQ(load.response(s.url), *s.answer);
        break;
      case Step::Kind::blocked:
        EXPECT_EQ(load.blocked(s.url), *s.answer);
        break;
      case Step::Kind::commit:
        EXPECT_EQ(load.committed(s.url), *s.answer);
        break;
      case Step::Kind::fail:
        load.failed(s.url, s.error);
        break;
      case Step::Kind::finish: {
        const auto report = load.finished(s.url, s.http_status, s.still_loading);
        EXPECT_TRUE(same_outcome(report.outcome, *s.outcome))
            << "success " << report.outcome.success << " status " << static_cast<int>(report.outcome.status)
            << " superseded " << report.outcome.superseded;
        EXPECT_EQ(report.finished_url, *s.finished_url);
        break;
      }
    }
  }
  EXPECT_EQ(judged, c.judged);
  EXPECT_EQ(load.failed_url(), c.failed_url);
}

const std::string dash = service + "/dashboard";

TEST(MainFrameLoad, TellsTheMainFrameFromFrames) {
  const Case cases[] = {
      {"main frame only",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash), response(dash, true),
        commit(dash, false), finish(dash, 200, success, dash)},
       {dash}},
      {"a frame deciding between the main frame's decision and its start",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame),
        decide(other + "/frame", FrameHint::unknown, Decision::allow_unjudged), start(dash), response(dash, true),
        finish(dash, 200, success, dash)},
       {dash}},
      {"a frame deciding between a click's announcement and its decision",
       {expect(service + "/x"), decide(other + "/frame", FrameHint::unknown, Decision::allow_unjudged),
        decide(service + "/x", FrameHint::unknown, Decision::allow_main_frame), start(service + "/x")},
       {service + "/x"}},
      {"a frame the engine names is never judged, even on an announced address",
       {expect(other + "/x"), decide(other + "/x", FrameHint::subframe, Decision::allow_unjudged)},
       {}},
      {"an announcement is used up by its decision",
       {expect(other + "/x"), decide(other + "/x", FrameHint::unknown, Decision::refuse),
        decide(other + "/x", FrameHint::unknown, Decision::allow_unjudged)},
       {other + "/x"}},
      {"a stale announcement ends when another load starts",
       {expect(other + "/x"), expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        decide(other + "/x", FrameHint::unknown, Decision::allow_unjudged)},
       {dash}},
      {"a form's GET submission carries its own query",
       {expect_form(other + "/search?old=1"), decide(other + "/search?q=kelo", FrameHint::unknown, Decision::refuse)},
       {other + "/search?q=kelo"}},
      {"a click matches its request up to the fragment",
       {expect(other + "/page#top"), decide(other + "/page", FrameHint::unknown, Decision::refuse)},
       {other + "/page"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, JudgesRedirectsOfTheMainFrame) {
  const Case cases[] = {
      {"service to service",
       {expect(service + "/a"), decide(service + "/a", FrameHint::unknown, Decision::allow_main_frame),
        start(service + "/a"), decide_redirect(service + "/b", FrameHint::main_frame, Decision::allow_main_frame),
        redirected(service + "/b", true), response(service + "/b", true),
        finish(service + "/b", 200, success, service + "/b")},
       {service + "/a", service + "/b"}},
      {"service to another host: refused before its request, the load ends cancelled",
       {expect(service + "/a"), decide(service + "/a", FrameHint::unknown, Decision::allow_main_frame),
        start(service + "/a"), decide_redirect(other + "/x", FrameHint::main_frame, Decision::refuse),
        fail(service + "/a", LoadError::interrupted), finish(dash, 0, cancelled, std::nullopt)},
       {service + "/a", other + "/x"}},
      {"another allowed host to the service",
       {expect(partner + "/in"), decide(partner + "/in", FrameHint::unknown, Decision::allow_main_frame),
        start(partner + "/in"), decide_redirect(dash, FrameHint::main_frame, Decision::allow_main_frame),
        redirected(dash, true), finish(dash, 200, success, dash)},
       {partner + "/in", dash}},
      {"a frame's redirect during the main frame's load",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        decide_redirect(other + "/frame2", FrameHint::subframe, Decision::allow_unjudged), response(dash, true),
        finish(dash, 200, success, dash)},
       {dash}},
      {"a redirect no decision named is judged when it is reported",
       {expect(service + "/a"), decide(service + "/a", FrameHint::unknown, Decision::allow_main_frame),
        start(service + "/a"), decide_redirect(other + "/x", FrameHint::unknown, Decision::allow_unjudged),
        redirected(other + "/x", false), fail(other + "/x", LoadError::cancelled),
        finish(service + "/a", 0, cancelled, std::nullopt)},
       {service + "/a", other + "/x"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, RefusesWhatTheDecisionsMissed) {
  const Case cases[] = {
      {"an unannounced navigation to another host stopped by the gate",
       {decide(other + "/x", FrameHint::unknown, Decision::allow_unjudged), start(std::nullopt),
        blocked(other + "/x", false), fail("kelo-blocked:", LoadError::cancelled),
        finish(dash, 200, cancelled, std::nullopt)},
       {other + "/x"}},
      {"an unannounced navigation to the service is asked for again",
       {decide(service + "/p", FrameHint::unknown, Decision::allow_unjudged), start(std::nullopt),
        blocked(service + "/p", true), fail("kelo-blocked:", LoadError::cancelled),
        finish(dash, 200, cancelled_by_newer, std::nullopt, true),
        decide(service + "/p", FrameHint::unknown, Decision::allow_main_frame), start(service + "/p"),
        finish(service + "/p", 200, success, service + "/p")},
       {service + "/p", service + "/p"}},
      {"a request the gate stops again after it was asked for again ends there",
       {decide(service + "/p", FrameHint::unknown, Decision::allow_unjudged), start(std::nullopt),
        blocked(service + "/p", true), fail("kelo-blocked:", LoadError::cancelled),
        finish(dash, 200, cancelled_by_newer, std::nullopt, true),
        decide(service + "/p", FrameHint::unknown, Decision::allow_main_frame), start(service + "/p"),
        blocked(service + "/p", false), fail("kelo-blocked:", LoadError::cancelled),
        finish(dash, 200, cancelled, std::nullopt)},
       {service + "/p", service + "/p"}},
      {"a refused load that commits anyway goes back",
       {decide("about:blank", FrameHint::unknown, Decision::allow_unjudged), start(std::nullopt),
        commit("about:blank", true), finish("about:blank", 0, cancelled, std::nullopt)},
       {"about:blank"}},
      {"a load no decision judged is judged at its response",
       {decide(other + "/x", FrameHint::unknown, Decision::allow_unjudged), start(std::nullopt),
        response(other + "/x", false), fail(other + "/x", LoadError::interrupted),
        finish(dash, 200, cancelled, std::nullopt)},
       {other + "/x"}},
      {"an address the engine cannot show goes to the hook once",
       {decide("mailto:a@b.test", FrameHint::unknown, Decision::allow_unjudged),
        fail("mailto:a@b.test", LoadError::cannot_show), finish(dash, 200, cancelled, std::nullopt)},
       {"mailto:a@b.test"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, ReportsHowTheLoadEnded) {
  const auto failure = [](WebErrorStatus status) { return NavigationOutcome{false, status, false}; };
  const Case cases[] = {
      {"a 404 is the service's own page",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        finish(dash, 404, success, dash)},
       {dash}},
      {"a 503 is a failure, and a reload goes to the failed address",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        finish(dash, 503, failure(WebErrorStatus::server_error_response), dash)},
       {dash},
       dash},
      {"a later success forgets the failed address",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        fail(dash, LoadError::connection_refused), finish("", 0, failure(WebErrorStatus::cannot_connect), std::nullopt),
        expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash),
        finish(dash, 200, success, dash)},
       {dash, dash}},
      {"cancel, then the newer load",
       {expect(service + "/a"), decide(service + "/a", FrameHint::unknown, Decision::allow_main_frame),
        start(service + "/a"), expect(service + "/b"),
        decide(service + "/b", FrameHint::unknown, Decision::allow_main_frame),
        fail(service + "/a", LoadError::cancelled), finish(service + "/b", 0, cancelled_by_newer, service + "/b", true),
        start(service + "/b"), finish(service + "/b", 200, success, service + "/b")},
       {service + "/a", service + "/b"}},
      {"a failure after a refused decision is the running load's own",
       {expect(dash), decide(dash, FrameHint::unknown, Decision::allow_main_frame), start(dash), expect(other + "/x"),
        decide(other + "/x", FrameHint::unknown, Decision::refuse), fail(dash, LoadError::connection_closed),
        finish(dash, 0, failure(WebErrorStatus::connection_aborted), dash)},
       {dash, other + "/x"},
       dash},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, MapsLoadErrorsToWebErrorStatuses) {
  const std::pair<LoadError, WebErrorStatus> cases[] = {
      {LoadError::cancelled, WebErrorStatus::operation_canceled},
      {LoadError::interrupted, WebErrorStatus::operation_canceled},
      {LoadError::cannot_show, WebErrorStatus::operation_canceled},
      {LoadError::connection_refused, WebErrorStatus::cannot_connect},
      {LoadError::timed_out, WebErrorStatus::timeout},
      {LoadError::connection_closed, WebErrorStatus::connection_aborted},
      {LoadError::host_not_found, WebErrorStatus::host_name_not_resolved},
      {LoadError::tls, WebErrorStatus::certificate_is_invalid},
      {LoadError::other, WebErrorStatus::unknown},
  };
  for (const auto& [error, status] : cases) {
    EXPECT_EQ(MainFrameLoad::status_of(error), status) << static_cast<int>(error);
  }
}

}  // namespace
}  // namespace kelo::shell
