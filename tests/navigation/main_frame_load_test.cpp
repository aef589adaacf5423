// The main frame's load, as tables of engine event sequences: for each event,
// the answer the backend must carry out, and in the end which addresses the
// navigation hook was asked about, in order (each at most once), and which
// the page-load hook's started phase heard.
#include "platform/core/main_frame_load.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo::shell {
namespace {

// Three bases: the service, which the hook allows, and another host over https and over http,
// which it refuses.
const std::string service = "https://service.test";
const std::string other = "https://other.test";
const std::string other_http = "http://other.test";

// What the web process stops before it is sent: http and https away from the service.
bool stopped_in_web_process(std::string_view url) {
  // Matches on the service with its trailing slash. So the bare origin, or a host that only begins
  // with the same text, counts as away from the service. Schemes other than http and https, such
  // as mailto:, file: and about:, are never stopped here.
  return (url.starts_with("https:") || url.starts_with("http:")) && !url.starts_with(service + "/");
}
// The hook: the service stays, everything else is refused (and handed out).
bool hook(std::string_view url) { return url.starts_with(service + "/"); }

// One engine event and what the class must answer to it.
struct Event {
  // Each kind maps to one MainFrameLoad call in run(): shows to showing, own to loading, start to
  // started, request to requested, address to address_changed, redirect to redirected, commit to
  // committed, fail to failed, finish to finished. stopped, refused_in_place and response keep
  // their own names.
  enum class Kind {
    shows,
    own,
    start,
    request,
    address,
    redirect,
    stopped,
    refused_in_place,
    response,
    commit,
    fail,
    finish
  };
  // Defaults are a start with status 200; each builder below sets only the fields its kind uses.
  Kind kind = Kind::start;
  std::string url;
  // Read only by fail events.
  LoadError error = LoadError::other;
  // http_status and still_loading are passed only to finished.
  int http_status = 200;
  bool still_loading = false;
  // Expected answers; each applies to its kind of event.
  std::optional<MainFrameLoad::Step> step;   // start, request, address, redirect, commit (and response, if set)
  std::optional<bool> shown;                 // response
  std::optional<NavigationOutcome> outcome;  // finish
  // Set only on finish events. An inner nullopt means the report must name no finished address.
  std::optional<std::optional<std::string>> finished_url;
};

// A step that tells the started phase about url and lets the load go on.
MainFrameLoad::Step reports(std::string url) { return {std::move(url), false}; }
// Reports nothing and stops nothing: the event names no new load.
const MainFrameLoad::Step quiet{std::nullopt, false};
// Asks the backend to stop the load and reports nothing.
const MainFrameLoad::Step stop{std::nullopt, true};

// The common builder. With no step given, run() still records any address the call reports but
// checks nothing else about the step.
Event event(Event::Kind kind, std::string url, std::optional<MainFrameLoad::Step> step = std::nullopt) {
  Event e;
  e.kind = kind;
  e.url = std::move(url);
  e.step = std::move(step);
  return e;
}
// A start carries the address the view names when the engine begins, which for a load the page
// made is still the page before.
Event start(std::string url, MainFrameLoad::Step step) { return event(Event::Kind::start, std::move(url), step); }
// The backend's own load or reload of `url`, before its start.
Event own(std::string url) { return event(Event::Kind::own, std::move(url)); }
// The web process sent the main frame's allowed request.
Event request(std::string url, MainFrameLoad::Step step) { return event(Event::Kind::request, std::move(url), step); }
// address, redirect and commit return a Step like start does; stopped, refused_in_place and shows
// expect no answer.
Event address(std::string url, MainFrameLoad::Step step) { return event(Event::Kind::address, std::move(url), step); }
Event redirect(std::string url, MainFrameLoad::Step step) { return event(Event::Kind::redirect, std::move(url), step); }
Event commit(std::string url, MainFrameLoad::Step step) { return event(Event::Kind::commit, std::move(url), step); }
Event stopped(std::string url) { return event(Event::Kind::stopped, std::move(url)); }
Event refused_in_place(std::string url) { return event(Event::Kind::refused_in_place, std::move(url)); }
Event shows(std::string url) { return event(Event::Kind::shows, std::move(url)); }
// shown is checked as the opposite of the returned step's stop flag. When a step is given, it is
// checked too.
Event response(std::string url, bool shown, std::optional<MainFrameLoad::Step> step = std::nullopt) {
  Event e = event(Event::Kind::response, std::move(url), std::move(step));
  e.shown = shown;
  return e;
}
// The error is passed to failed, which may record the address for failed_url.
Event fail(std::string url, LoadError error) {
  Event e = event(Event::Kind::fail, std::move(url));
  e.error = error;
  return e;
}
// view_url is what the view names at the finish, http_status and still_loading go to finished, and
// finished_url is what the report must carry.
Event finish(std::string view_url, NavigationOutcome outcome, std::optional<std::string> finished_url,
             int http_status = 200, bool still_loading = false) {
  Event e = event(Event::Kind::finish, std::move(view_url));
  e.http_status = http_status;
  e.still_loading = still_loading;
  e.outcome = outcome;
  e.finished_url = std::move(finished_url);
  return e;
}

// same_outcome ignores a success's status, so unknown serves here. cancelled is a failure whose
// status must be operation_canceled.
constexpr NavigationOutcome success{true, WebErrorStatus::unknown};
constexpr NavigationOutcome cancelled{false, WebErrorStatus::operation_canceled};

// A service page that loaded, as the start of a case.
std::vector<Event> loaded(const std::string& url) {
  // The hook is asked once, at the start, which reports url. url is then the page shown, the
  // address a later load's start names.
  return {start(url, reports(url)), response(url, true), commit(url, quiet), finish(url, success, url)};
}

struct Case {
  const char* name;
  std::vector<Event> events;
  std::vector<std::string> judged;  // addresses the hook was asked about, in order
  // What failed_url() must hold after the last event; stays nullopt unless a case sets it.
  std::optional<std::string> failed_url = std::nullopt;
  // How many refused addresses the limit on hand-outs lets reach the hook.
  std::size_t hand_outs = 100;
  // The addresses the started phase heard, in order, where a case checks them.
  std::optional<std::vector<std::string>> started = std::nullopt;
};

// Two outcomes match when both succeed, whatever their status, or both fail with the same status.
bool same_outcome(const NavigationOutcome& a, const NavigationOutcome& b) {
  return a.success == b.success && (a.success || a.status == b.status);
}

// Feeds a case's events in order to one fresh MainFrameLoad and checks each answer against its
// event. It then compares the hook's calls and failed_url() with the case, and the reported
// addresses too where the case lists them.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  std::vector<std::string> judged;
  std::vector<std::string> started;
  // A per-run copy, so each case starts with its own budget of hand-outs.
  std::size_t hand_outs = c.hand_outs;
  MainFrameLoad load(
      [&](std::string_view url) {
        judged.emplace_back(url);
        return hook(url);
      },
      &stopped_in_web_process,
      [&](std::string_view url) {
        EXPECT_FALSE(hook(url)) << "the limit is asked only about refused addresses: " << url;
        // Once the budget is spent the class hears false, and must keep that address from the
        // hook.
        if (hand_outs == 0) return false;
        --hand_outs;
        return true;
      });
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const Event& e = c.events[i];
    // A failure names the event's index and address, nested under the case name.
    SCOPED_TRACE("event " + std::to_string(i) + " " + e.url);
    // Every reported address goes into started, even when the event expects no particular step, so
    // started covers the whole case.
    auto check_step = [&](const MainFrameLoad::Step& got) {
      if (got.started_url) started.push_back(*got.started_url);
      if (!e.step) return;
      EXPECT_EQ(got.started_url, e.step->started_url);
      EXPECT_EQ(got.stop, e.step->stop);
    };
    switch (e.kind) {
      case Event::Kind::shows:
        load.showing(e.url);
        break;
      case Event::Kind::own:
        load.loading(e.url);
        break;
      case Event::Kind::start:
        check_step(load.started(e.url));
        break;
      case Event::Kind::request:
        check_step(load.requested(e.url));
        break;
      case Event::Kind::address:
        check_step(load.address_changed(e.url));
        break;
      case Event::Kind::redirect:
        check_step(load.redirected(e.url));
        break;
      case Event::Kind::commit:
        check_step(load.committed(e.url));
        break;
      case Event::Kind::stopped:
        load.stopped(e.url);
        break;
      case Event::Kind::refused_in_place:
        load.refused_in_place(e.url);
        break;
      case Event::Kind::response: {
        const auto step = load.response(e.url);
        // A response is shown exactly when the class does not ask to stop it.
        EXPECT_EQ(!step.stop, *e.shown);
        check_step(step);
        break;
      }
      case Event::Kind::fail:
        load.failed(e.url, e.error);
        break;
      case Event::Kind::finish: {
        // Compares the outcome through same_outcome and the finished address exactly, including
        // nullopt.
        auto report = load.finished(e.url, e.http_status, e.still_loading);
        EXPECT_TRUE(same_outcome(report.outcome, *e.outcome))
            << "success " << report.outcome.success << " status " << static_cast<int>(report.outcome.status);
        EXPECT_EQ(report.finished_url, *e.finished_url);
        break;
      }
    }
  }
  // Compared in full, so an extra or repeated hook call fails the case just as a missing one does.
  EXPECT_EQ(judged, c.judged);
  EXPECT_EQ(load.failed_url(), c.failed_url);
  // Only cases that list started addresses compare them; the first group of cases checks judged
  // alone.
  if (c.started) {
    EXPECT_EQ(started, *c.started);
  }
}

// Joins event lists, so a case reads as a loaded page followed by what happens next.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MainFrameLoad, EveryLoadThatStartsIsReportedHoweverItStarted) {
  const std::string a = service + "/a";
  const std::string b = service + "/b";
  // Each load is judged once, by the first event that reports its address. That is the start for a
  // load seen to begin, the commit for a page restored from memory with no start, and the redirect
  // for a redirect. An about:blank address change or a refused answer is judged by the step that
  // stops it. An address change with no load behind it asks nothing.
  const Case cases[] = {
      // No decision comes first: a link, a script, a form, a history step
      // and a reload all show up as a start only.
      {"a service load", loaded(a), {a}},
      {"a history step to a page loaded before", loaded(a) + loaded(b) + loaded(a), {a, b, a}},
      {"the backend's own reload", loaded(a) + std::vector<Event>{own(a)} + loaded(a), {a, a}},
      {"a page kept in memory commits with no start",
       loaded(a) + std::vector<Event>{commit(b, reports(b)), finish(b, success, b)},
       {a, b}},
      {"a redirect within the service is reported as a start too",
       {start(a, reports(a)), redirect(b, reports(b)), response(b, true), commit(b, quiet), finish(b, success, b)},
       {a, b}},
      {"about:blank named just after the start is stopped before it commits",
       loaded(a) + std::vector<Event>{start(a, quiet), address("about:blank", stop),
                                      fail("about:blank", LoadError::cancelled), finish(a, success, std::nullopt)},
       {a, "about:blank"}},
      {"an address change with no load (the backend's own load, a same-document step) is no load's",
       loaded(a) + std::vector<Event>{address(b, quiet), address(a + "#x", quiet)},
       {a}},
      {"a page the answer names that the hook refuses is not shown",
       loaded(a) + std::vector<Event>{start(a, quiet), response("file:///etc/hostname", false),
                                      fail("file:///etc/hostname", LoadError::interrupted),
                                      finish(a, success, std::nullopt)},
       {a, "file:///etc/hostname"}},
      {"the hook is asked once per address and load",
       {start(a + "#x", reports(a + "#x")), response(a, true), commit(a + "#x", quiet), finish(a, success, a)},
       {a + "#x"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, TheStartedPhaseHearsThePageThatStartsNeverThePageBefore) {
  // At the start of a load the page made, the view still names the page
  // before (a); the load's own address (b) comes with its request, or else
  // with the first event that names it.
  const std::string a = service + "/a";
  const std::string b = service + "/b";
  // When the start names only the page shown (quiet), the load's own address comes from the first
  // request, redirect, address change, answer or commit that names it. Each address is reported
  // once. A load that is stopped or cancelled before anything named it reports only the start.
  const Case cases[] = {
      {.name = "a link from a to b: its request names b before the answer",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), request(b, reports(b)), response(b, true, quiet),
                                                address(b, quiet), commit(b, quiet), finish(b, success, b)},
       .judged = {a, b},
       .started = std::vector<std::string>{a, b}},
      {.name = "an answer held back: the load is known by its request alone",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), request(b, reports(b))},
       .judged = {a, b},
       .started = std::vector<std::string>{a, b}},
      {.name = "the page reloads itself: its request names the same page again",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), request(a, reports(a)), response(a, true, quiet),
                                                commit(a, quiet), finish(a, success, a)},
       .judged = {a, a},
       .started = std::vector<std::string>{a, a}},
      {.name = "after a same-document step the view names the page before by its new address",
       .events = loaded(a) + std::vector<Event>{address(a + "/step", quiet), start(a + "/step", quiet),
                                                request(b, reports(b)), commit(b, quiet), finish(b, success, b)},
       .judged = {a, b},
       .started = std::vector<std::string>{a, b}},
      {.name = "a redirect named by its request and by the engine is heard once",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), request(service + "/r", reports(service + "/r")),
                                                request(b, reports(b)), redirect(b, quiet), response(b, true, quiet),
                                                commit(b, quiet), finish(b, success, b)},
       .judged = {a, service + "/r", b},
       .started = std::vector<std::string>{a, service + "/r", b}},
      {.name = "a history step from the page cache sends no request: its commit names it",
       .events =
           loaded(a) + loaded(b) + std::vector<Event>{start(b, quiet), commit(a, reports(a)), finish(a, success, a)},
       .judged = {a, b, a},
       .started = std::vector<std::string>{a, b, a}},
      {.name = "without the module the view's address names it once the answer comes",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), address(b, reports(b)), response(b, true, quiet),
                                                commit(b, quiet), address(b + "#top", quiet), finish(b, success, b)},
       .judged = {a, b},
       .started = std::vector<std::string>{a, b}},
      {.name = "without the module an answer before the view's address names it",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), response(b, true, reports(b)), address(b, quiet),
                                                commit(b, quiet), finish(b, success, b)},
       .judged = {a, b},
       .started = std::vector<std::string>{a, b}},
      {.name = "the page reloads itself without the module: the answer names it",
       .events = loaded(a) + std::vector<Event>{start(a, quiet), response(a, true, reports(a)), commit(a, quiet),
                                                finish(a, success, a)},
       .judged = {a, a},
       .started = std::vector<std::string>{a, a}},
      {.name = "the backend's own load names its address at the start, even the page shown",
       .events = loaded(a) + std::vector<Event>{own(a), start(a, reports(a)), request(a, quiet),
                                                response(a, true, quiet), commit(a, quiet), finish(a, success, a)},
       .judged = {a, a},
       .started = std::vector<std::string>{a, a}},
      {.name = "the backend's load of another address that never started leaves the next start to its events",
       .events =
           loaded(a) + std::vector<Event>{own(b), start(a, quiet), request(service + "/c", reports(service + "/c"))},
       .judged = {a, service + "/c"},
       .started = std::vector<std::string>{a, service + "/c"}},
      {.name = "a load to another host starts nothing and the page stays",
       .events =
           loaded(a) + std::vector<Event>{start(a, quiet), stopped(other + "/x"),
                                          fail("kelo-blocked:", LoadError::stopped), finish(a, success, std::nullopt)},
       .judged = {a, other + "/x"},
       .started = std::vector<std::string>{a}},
      {.name = "a load cancelled before anything named it starts nothing and changes nothing",
       .events =
           loaded(a) + std::vector<Event>{start(a, quiet), fail(a, LoadError::cancelled), finish(a, cancelled, a)},
       .judged = {a},
       .started = std::vector<std::string>{a}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, WhatTheWebProcessStoppedReachesTheHookOnceAndLeavesThePage) {
  const std::string a = service + "/a";
  const std::string b = service + "/b";
  // A stopped address may arrive before or after the start, and it reaches the hook once. A
  // failure naming an address already judged in the load is not judged again. The finish is a
  // success when a page was showing, and cancelled when nothing had loaded or the load before had
  // failed; in that case failed_url keeps the earlier failure. A filtered failure judged on its
  // own stands in when no stop report came.
  const Case cases[] = {
      {"a link to another host: the report, then the moved request fails",
       loaded(a) + std::vector<Event>{start("", quiet), stopped(other + "/x"),
                                      fail("kelo-blocked:", LoadError::stopped), finish("", success, std::nullopt)},
       {a, other + "/x"}},
      {"the report may come before the start",
       loaded(a) + std::vector<Event>{stopped(other_http + "/x"), start(other_http + "/x", quiet),
                                      fail("kelo-blocked:", LoadError::stopped), finish(a, success, std::nullopt)},
       {a, other_http + "/x"}},
      {"a service 302 to another host: the started service load ends as the page it left",
       loaded(a) + std::vector<Event>{start(service + "/redirect", reports(service + "/redirect")),
                                      stopped(other + "/away"), fail("kelo-blocked:", LoadError::stopped),
                                      finish(a, success, std::nullopt)},
       {a, service + "/redirect", other + "/away"}},
      {"stopped after a failed load: cancelled, the fall-back stays",
       loaded(a) + std::vector<Event>{start(b, reports(b)), fail(b, LoadError::connection_refused),
                                      finish(a, NavigationOutcome{false, WebErrorStatus::cannot_connect}, a),
                                      start(a, quiet), stopped(other + "/x"), fail("kelo-blocked:", LoadError::stopped),
                                      finish(a, cancelled, std::nullopt)},
       {a, b, other + "/x"},
       b},
      {"stopped while nothing had loaded: cancelled, the watchdog stays",
       {start(service + "/redirect", reports(service + "/redirect")), stopped(other + "/away"),
        fail("kelo-blocked:", LoadError::stopped), finish("", cancelled, std::nullopt)},
       {service + "/redirect", other + "/away"}},
      {"without the module the content filter stops it: the hook hears of it from the failure",
       loaded(a) + std::vector<Event>{start(other + "/x", quiet), fail(other + "/x", LoadError::filtered),
                                      finish(a, success, std::nullopt)},
       {a, other + "/x"}},
      {"a filtered load the report already named is not judged again",
       loaded(a) + std::vector<Event>{start(other + "/x", quiet), stopped(other + "/x"),
                                      fail(other + "/x", LoadError::filtered), finish(a, success, std::nullopt)},
       {a, other + "/x"}},
      {"a filtered redirect names the service address it left: nothing is handed out",
       loaded(a) + std::vector<Event>{start(service + "/redirect", reports(service + "/redirect")),
                                      fail(service + "/redirect", LoadError::filtered),
                                      finish(a, success, std::nullopt)},
       {a, service + "/redirect"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, OtherSchemesAreTheHooksAlone) {
  const std::string a = service + "/a";
  // The web-process predicate never stops these schemes, so the hook alone decides. A mailto: that
  // cannot be shown is judged from its failure, a file: start and an about:blank commit get a stop
  // step, and a response nothing allowed is not shown. After the about:blank commit, the backend's
  // own load of the page before reports it again at its start.
  const Case cases[] = {
      {"mailto: fails as not shown; the hook hands it out once",
       loaded(a) +
           std::vector<Event>{fail("mailto:x@example.com", LoadError::cannot_show), finish(a, success, std::nullopt)},
       {a, "mailto:x@example.com"}},
      {"a file: load is stopped at its start",
       loaded(a) + std::vector<Event>{start("file:///etc/hostname", stop),
                                      fail("file:///etc/hostname", LoadError::cancelled),
                                      finish(a, success, std::nullopt)},
       {a, "file:///etc/hostname"}},
      {"about:blank commits with no request: back to the page before",
       loaded(a) + std::vector<Event>{commit("about:blank", stop), finish("about:blank", cancelled, std::nullopt),
                                      own(a), start(a, reports(a)), commit(a, quiet), finish(a, success, a)},
       {a, "about:blank", a}},
      {"a response nothing allowed is not shown (both checks missing)",
       {start(other + "/x", quiet), response(other + "/x", false), finish("", cancelled, std::nullopt)},
       {other + "/x"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, LoadsRefusedInPlaceReachTheHookAndLeaveTheLoadAlone) {
  const std::string a = service + "/a";
  const std::string b = service + "/b";
  // refused_in_place returns nothing. The address reaches the hook and the limit, but the current
  // load carries on, so a page still loading finishes as a success with its own address, and the
  // next load goes on as usual.
  const Case cases[] = {
      {"about:blank stopped as it started: the hook hears of it, the next load goes on as usual",
       loaded(a) + std::vector<Event>{refused_in_place("about:blank")} + loaded(b),
       {a, "about:blank", b}},
      {"stopped while the page itself still loads: that load ends as a success",
       {start(a, reports(a)), response(a, true), commit(a, quiet), refused_in_place("about:blank"),
        finish(a, success, a)},
       {a, "about:blank"}},
      {"mailto: stopped in place reaches the hook, which hands it out",
       loaded(a) + std::vector<Event>{refused_in_place("mailto:x@example.com")},
       {a, "mailto:x@example.com"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, TheLimitOnHandOutsKeepsRefusedAddressesFromTheHook) {
  const std::string a = service + "/a";
  // The fourth field sets the budget: with 1 only the first refused address reaches the hook, and
  // with 0 none does. The same stopped address, even with another fragment, is judged once per
  // load. Allowed service addresses never reach the limit, which run()'s limit callback checks on
  // every call.
  const Case cases[] = {
      {"stopped requests past the limit are not heard of; the page stays",
       loaded(a) + std::vector<Event>{start("", quiet), stopped(other + "/1"),
                                      fail("kelo-blocked:", LoadError::stopped), finish("", success, std::nullopt),
                                      start("", quiet), stopped(other + "/2"),
                                      fail("kelo-blocked:", LoadError::stopped), finish("", success, std::nullopt)},
       {a, other + "/1"},
       std::nullopt,
       1},
      {"the same stopped address reported twice in one load is asked about once",
       loaded(a) + std::vector<Event>{start("", quiet), stopped(other + "/1"), stopped(other + "/1#x"),
                                      fail("kelo-blocked:", LoadError::stopped), finish("", success, std::nullopt)},
       {a, other + "/1"},
       std::nullopt,
       1},
      {"a mailto: past the limit is not handed out and the page stays",
       loaded(a) +
           std::vector<Event>{fail("mailto:x@example.com", LoadError::cannot_show), finish(a, success, std::nullopt)},
       {a},
       std::nullopt,
       0},
      {"loads refused in place past the limit are not heard of",
       loaded(a) +
           std::vector<Event>{refused_in_place("mailto:1@example.com"), refused_in_place("mailto:2@example.com")},
       {a, "mailto:1@example.com"},
       std::nullopt,
       1},
      {"allowed service loads never count against the limit",
       loaded(a) + loaded(service + "/b") + std::vector<Event>{refused_in_place("mailto:1@example.com")},
       {a, service + "/b", "mailto:1@example.com"},
       std::nullopt,
       1},
  };
  for (const auto& c : cases) run(c);
}

TEST(MainFrameLoad, OutcomesOfLoadsThatRan) {
  const std::string a = service + "/a";
  const std::string b = service + "/b";
  // A 5xx status fails with server_error_response and keeps the address in failed_url, while a 404
  // is a success. A refused connection fails with cannot_connect and keeps the address the failure
  // names, even when the view still names the page before or a blank page. A cancelled load is a
  // cancelled outcome whether or not another load is still running, and it sets no failed_url.
  const Case cases[] = {
      {"a 5xx answer is a failure; a reload goes to it",
       loaded(a) +
           std::vector<Event>{start(b, reports(b)), response(b, true), commit(b, quiet),
                              finish(b, NavigationOutcome{false, WebErrorStatus::server_error_response}, b, 502)},
       {a, b},
       b},
      {"a 404 is the service's own page",
       loaded(a) +
           std::vector<Event>{start(b, reports(b)), response(b, true), commit(b, quiet), finish(b, success, b, 404)},
       {a, b}},
      {"connection refused: the failed address is kept for a reload",
       {start(a, reports(a)), fail(a, LoadError::connection_refused),
        finish(a, NavigationOutcome{false, WebErrorStatus::cannot_connect}, a)},
       {a},
       a},
      {"a failure names the address a reload tries again, not the page before's",
       loaded(a) + std::vector<Event>{start(a, quiet), fail(b, LoadError::connection_refused),
                                      finish(a, NavigationOutcome{false, WebErrorStatus::cannot_connect}, a)},
       {a},
       b},
      {"a failed load's address is kept when the engine names the page still shown again",
       loaded(a) + std::vector<Event>{start(a, quiet), address(b, reports(b)), address(a, quiet),
                                      fail(b, LoadError::connection_refused),
                                      finish(a, NavigationOutcome{false, WebErrorStatus::cannot_connect}, a)},
       {a, b},
       b},
      {"a view taken over with a blank page in it: the blank page named again is no load's",
       {shows("about:blank"), start(a, reports(a)), address("about:blank", quiet),
        fail(a, LoadError::connection_refused),
        finish("about:blank", NavigationOutcome{false, WebErrorStatus::cannot_connect}, "about:blank")},
       {a},
       a},
      {"a load cancelled by a newer one is cancelled, whatever the page before",
       loaded(a) +
           std::vector<Event>{start(b, reports(b)), fail(b, LoadError::cancelled), finish(a, cancelled, a, 0, true)},
       {a, b}},
      {"a load the page stopped is cancelled: nothing changes",
       loaded(a) + std::vector<Event>{start(b, reports(b)), fail(b, LoadError::cancelled), finish(a, cancelled, a)},
       {a, b}},
  };
  for (const auto& c : cases) run(c);
}

}  // namespace
}  // namespace kelo::shell
