// The load watchdog on the fake clock, the outcome of workspace loads, and
// the one automatic update check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "kelo/build_config.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "src/app/updates.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using namespace std::chrono_literals;
using shell::LoadError;
using test::TestProgram;
using testing::TestBackend;

std::string service(std::string_view path) {
  return "https://" + std::string(build_config::service_host) + std::string(path);
}

// The workspace window exists, hidden, with one watchdog armed at time 0.
class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { program.open_workspace(); }

  // Advances the fake clock and gives woken watchdogs time to act.
  void advance(std::chrono::milliseconds by) {
    program.backend().advance_clock(by);
    program.settle();
  }
  bool fell_back() const { return program.status() == "unavailable" && program.window("connection")->focused; }

  TestProgram program;
};

TEST_F(Watchdog, OnlyTheNewestArmingFallsBack25SecondsAfterIt) {
  advance(10s);
  ASSERT_TRUE(program.backend().start_load("workspace", service("/dashboard")));
  ASSERT_TRUE(program.backend().wait_for_sleepers(2));
  program.backend().hide_window("connection");

  advance(15s);  // the first watchdog wakes and finds itself stale
  EXPECT_EQ(program.status(), "opening");
  advance(9999ms);
  EXPECT_EQ(program.status(), "opening");
  EXPECT_FALSE(program.window("connection")->visible);

  program.backend().advance_clock(1ms);
  ASSERT_TRUE(program.drain_until([&] { return fell_back(); }));
  EXPECT_TRUE(program.window("connection")->visible);
  EXPECT_FALSE(program.window("workspace")->visible);
}

TEST(WatchdogDisarm, ASuccessOrAFallBackMeanwhileDisarmsIt) {
  struct Case {
    const char* name;
    std::function<void(TestProgram&)> meanwhile;
    const char* status_after;
  };
  const Case cases[] = {
      {"successful service load", [](TestProgram& p) { p.backend().finish_load("workspace"); }, "connected"},
      // The status is put back by hand, so a late fall-back would show.
      {"fall-back after a failed load",
       [](TestProgram& p) {
         p.backend().fail_load("workspace", LoadError::connection_closed);
         *p.state().status.lock() = status_opening;
       },
       "opening"},
  };
  for (const auto& c : cases) {
    TestProgram fresh;
    fresh.open_workspace();
    fresh.backend().advance_clock(10s);
    c.meanwhile(fresh);
    fresh.backend().run_pending();
    fresh.backend().advance_clock(15s);
    fresh.settle();
    fresh.backend().advance_clock(60s);
    fresh.settle();
    EXPECT_EQ(fresh.status(), c.status_after) << c.name;
  }
}

TEST_F(Watchdog, ANonServiceSuccessNeitherSwitchesNorDisarms) {
  program.backend().navigate("workspace", "https://example.com/landing");
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  EXPECT_EQ(program.status(), "opening");
  EXPECT_FALSE(program.window("workspace")->visible);
  EXPECT_FALSE(program.state().startup_check_done.load());

  program.backend().advance_clock(25s);
  EXPECT_TRUE(program.drain_until([&] { return fell_back(); }));
}

TEST_F(Watchdog, OnlyTheStartedPhaseOfAServicePageArmsIt) {
  // The finished phase, and a started phase of another page, arm nothing.
  program.backend().fail_load("workspace", LoadError::cancelled);
  program.backend().navigate("workspace", "https://example.com/");
  program.backend().fail_load("workspace", LoadError::cancelled);
  program.settle();
  EXPECT_EQ(program.backend().sleeping_threads(), 1u);
  EXPECT_EQ(program.state().load_generation.load(), 1u);

  ASSERT_TRUE(program.backend().start_load("workspace", service("/a")));
  EXPECT_TRUE(program.backend().wait_for_sleepers(2));
  EXPECT_EQ(program.state().load_generation.load(), 2u);
}

struct Outcome {
  const char* name;
  bool start_connected;
  std::string url;  // the page the workspace shows when the navigation completes
  int http_status;  // of the answer, when the load got one
  std::optional<LoadError> error;
  const char* status;
  bool workspace_visible;
  bool connection_visible;
};

TEST(LoadOutcome, SwitchesWindowsAsTheStatusTableSays) {
  const std::string other = "https://example.com/";
  const Outcome cases[] = {
      {"success on a service page", false, service("/dashboard"), 200, {}, "connected", true, false},
      {"success on a service page while connected", true, service("/inbox"), 200, {}, "connected", true, false},
      {"success on another site", false, other, 200, {}, "opening", false, true},
      {"success on http of the service host",
       false,
       "http://" + std::string(build_config::service_host) + "/",
       200,
       {},
       "opening",
       false,
       true},
      // A 4xx answer is the service's own page, shown like any other.
      {"404 from the service", false, service("/gone"), 404, {}, "connected", true, false},
      {"403 from the service while connected", true, service("/private"), 403, {}, "connected", true, false},
      {"cancelled", false, service("/dashboard"), 0, LoadError::cancelled, "opening", false, true},
      {"cancelled while connected", true, service("/dashboard"), 0, LoadError::cancelled, "connected", true, false},
      {"connection aborted", false, service("/dashboard"), 0, LoadError::connection_closed, "unavailable", false, true},
      {"503 from the service", false, service("/dashboard"), 503, {}, "unavailable", false, true},
      {"500 from the service while connected", true, service("/dashboard"), 500, {}, "unavailable", false, true},
      {"unknown error while connected", true, service("/dashboard"), 0, LoadError::other, "unavailable", false, true},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    if (c.start_connected) {
      program.backend().finish_load("workspace");
      program.backend().run_pending();
      ASSERT_EQ(program.status(), "connected") << c.name;
    }
    program.backend().navigate("workspace", c.url);
    if (c.error) {
      program.backend().fail_load("workspace", *c.error);
    } else {
      program.backend().finish_load("workspace", c.http_status);
    }
    program.backend().run_pending();
    EXPECT_EQ(program.status(), c.status) << c.name;
    EXPECT_EQ(program.window("workspace")->visible, c.workspace_visible) << c.name;
    EXPECT_EQ(program.window("connection")->visible, c.connection_visible) << c.name;
    if (std::string_view(c.status) == "unavailable") {
      EXPECT_TRUE(program.window("connection")->focused) << c.name;
    }
    // Showing the workspace does not focus it.
    EXPECT_FALSE(program.window("workspace")->focused) << c.name;
  }
}

// A cancelled navigation changes nothing: not the status, not the windows,
// and not the watchdogs armed before it, which still fall back if nothing
// completes.
TEST(LoadOutcome, ACancelledLoadChangesNothing) {
  struct Case {
    const char* name;
    bool connected_first;
    TestBackend::NewerLoad newer;
  };
  const Case cases[] = {
      {"connected, nothing newer", true, TestBackend::NewerLoad::none},
      {"connected, replaced by a newer load", true, TestBackend::NewerLoad::under_way},
      {"opening, nothing newer", false, TestBackend::NewerLoad::none},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    std::size_t armed = 1;
    if (c.connected_first) {
      program.backend().finish_load("workspace");
      program.backend().run_pending();
      ASSERT_EQ(program.status(), "connected") << c.name;
      ASSERT_TRUE(program.backend().start_load("workspace", service("/projects/42"))) << c.name;
      ASSERT_TRUE(program.backend().wait_for_sleepers(++armed)) << c.name;
    }
    const std::string status = program.status();
    const bool workspace_visible = program.window("workspace")->visible;
    const bool connection_visible = program.window("connection")->visible;
    const auto generation = program.state().load_generation.load();

    program.backend().fail_load("workspace", LoadError::cancelled, c.newer);
    program.backend().run_pending();
    EXPECT_EQ(program.status(), status) << c.name;
    EXPECT_EQ(program.window("workspace")->visible, workspace_visible) << c.name;
    EXPECT_EQ(program.window("connection")->visible, connection_visible) << c.name;
    EXPECT_EQ(program.state().load_generation.load(), generation) << c.name;

    // The load that was cancelled never completed: its watchdog still counts.
    program.backend().advance_clock(25s);
    EXPECT_TRUE(program.drain_until([&] { return program.status() == "unavailable"; })) << c.name;
  }
}

// Every service load that starts arms the watchdog, whatever started it: no
// navigation decision comes before a history step or a reload.
TEST(WatchdogArming, AHistoryStepAndAReloadEachArmIt) {
  struct Case {
    const char* name;
    std::function<void(TestProgram&)> begin;  // what the user does before the engine starts the load
  };
  const Case cases[] = {
      {"a history step", [](TestProgram&) {}},
      {"a reload from the menu",
       [](TestProgram& p) {
         p.backend().activate_menu("refresh");
         p.backend().run_pending();
         ASSERT_EQ(p.backend().boxes().size(), 1u);
         p.backend().answer_box(0, {shell::MessageAnswer::Kind::ok, ""});
         ASSERT_TRUE(p.drain_until([&] { return p.window("workspace")->reloads == 1; }));
       }},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();
    ASSERT_TRUE(program.backend().start_load("workspace", service("/projects/42"))) << c.name;
    program.backend().finish_load("workspace");
    program.backend().run_pending();
    ASSERT_EQ(program.status(), "connected") << c.name;
    ASSERT_TRUE(program.backend().wait_for_sleepers(2)) << c.name;
    const auto generation = program.state().load_generation.load();

    c.begin(program);
    // The engine starts the load with nothing announced beforehand.
    ASSERT_TRUE(program.backend().start_load("workspace", service("/dashboard"))) << c.name;
    EXPECT_TRUE(program.backend().wait_for_sleepers(3)) << c.name;
    EXPECT_EQ(program.state().load_generation.load(), generation + 1) << c.name;

    // A load that never finishes brings the connection screen back.
    program.backend().advance_clock(25s);
    EXPECT_TRUE(program.drain_until([&] { return program.status() == "unavailable"; })) << c.name;
  }
}

// A navigation the policy refused leaves the page it would have replaced:
// the watchdog its service start armed (a service link redirecting to
// another host) does not bring the connection screen over a working page.
TEST(LoadOutcome, ARefusedRedirectLeavesTheWorkingPage) {
  TestProgram program;
  program.open_workspace();
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  ASSERT_EQ(program.status(), "connected");
  ASSERT_TRUE(program.backend().start_load("workspace", service("/redirect")));
  ASSERT_TRUE(program.backend().wait_for_sleepers(2));
  EXPECT_FALSE(program.backend().redirect_load("workspace", "https://example.com/away"));
  program.backend().run_pending();
  EXPECT_THAT(program.backend().opened_uris(), ::testing::ElementsAre("https://example.com/away"));

  program.backend().advance_clock(25s);
  program.settle();
  program.backend().advance_clock(1ms);
  program.settle();
  EXPECT_EQ(program.status(), "connected");
  EXPECT_TRUE(program.window("workspace")->visible);
}

TEST(LoadOutcome, ASuccessAfterAFallBackStillSwitchesToTheWorkspace) {
  TestProgram program;
  program.open_workspace();
  program.backend().advance_clock(25s);
  ASSERT_TRUE(program.drain_until([&] { return program.status() == "unavailable"; }));
  program.settle();  // the rest of the fall-back's window requests
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  EXPECT_EQ(program.status(), "connected");
  EXPECT_TRUE(program.window("workspace")->visible);
  EXPECT_FALSE(program.window("connection")->visible);
}

TEST(LoadOutcome, FallBackWithoutAWorkspaceWindowShowsTheConnectionScreen) {
  TestProgram program;
  program.backend().hide_window("connection");
  show_connection_screen(program.handle());
  program.backend().run_pending();
  EXPECT_EQ(program.status(), "unavailable");
  EXPECT_TRUE(program.window("connection")->visible);
  EXPECT_TRUE(program.window("connection")->focused);
  EXPECT_EQ(program.state().load_generation.load(), 1u);
}

TEST(AutomaticUpdateCheck, StartsOnceOnTheFirstServiceSuccess) {
  TestProgram program;
  program.open_workspace();
  auto& state = program.state();
  {
    // Spawned checks wait in the runtime's queue while the flags are read.
    test::RuntimeBlocker blocker(program.handle());
    program.backend().finish_load("workspace");
    EXPECT_TRUE(state.startup_check_done.load());
    EXPECT_TRUE(state.update_check_running.load());

    // As if the first check had ended: a later success must not start another.
    state.update_check_running.store(false);
    program.backend().finish_load("workspace");
    ASSERT_TRUE(program.backend().start_load("workspace", service("/inbox")));
    program.backend().finish_load("workspace");
    EXPECT_FALSE(state.update_check_running.load());
  }
}

TEST(AutomaticUpdateCheck, TwoQuickSuccessesStartOneCheck) {
  TestProgram program;
  program.open_workspace();
  auto& state = program.state();
  test::RuntimeBlocker blocker(program.handle());
  program.backend().finish_load("workspace");
  program.backend().finish_load("workspace");
  EXPECT_TRUE(state.startup_check_done.load());
  EXPECT_TRUE(state.update_check_running.load());
  blocker.release();
  // The check ends and clears its flag, showing nothing.
  EXPECT_TRUE(program.finish_update_check());
  EXPECT_TRUE(program.backend().boxes().empty());
}

TEST(AutomaticUpdateCheck, RefusedWhileAMenuCheckRunsAndNotRepeated) {
  TestProgram program;
  program.open_workspace();
  auto& state = program.state();
  test::RuntimeBlocker blocker(program.handle());
  state.update_check_running.store(true);  // a check from the menu runs
  program.backend().finish_load("workspace");
  EXPECT_TRUE(state.startup_check_done.load());
  state.update_check_running.store(false);  // it ended
  program.backend().finish_load("workspace");
  EXPECT_FALSE(state.update_check_running.load());
}

// Destroying a program whose watchdogs still sleep ends them and destroys the
// program itself: nothing it built keeps it alive.
TEST(ProgramLifetime, SleepingWatchdogsNeitherKeepTheProgramNorOutliveIt) {
  struct Sentinel {
    explicit Sentinel(std::shared_ptr<std::atomic<bool>> flag) : destroyed(std::move(flag)) {}
    ~Sentinel() { destroyed->store(true); }
    std::shared_ptr<std::atomic<bool>> destroyed;
  };
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  shell::WeakShellHandle weak;
  {
    TestProgram program;
    program.open_workspace();
    ASSERT_TRUE(program.backend().start_load("workspace", service("/dashboard")));
    ASSERT_TRUE(program.backend().wait_for_sleepers(2));
    program.handle().state().register_state(std::make_unique<Sentinel>(destroyed));
    weak = program.handle().weak();
    ASSERT_TRUE(weak.lock());
  }
  EXPECT_TRUE(destroyed->load()) << "the program's state was destroyed with it";
  EXPECT_FALSE(weak.lock());
}

}  // namespace
}  // namespace kelo::app
