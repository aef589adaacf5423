// A window's web process that ends: the workspace's brings the connection
// screen as a failed load does, the connection screen's is loaded again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kelo/build_config.h"
#include "src/app/connection.h"
#include "src/app/desktop_state.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using namespace std::chrono_literals;
using test::TestProgram;

std::string service(std::string_view path) {
  return "https://" + std::string(build_config::service_host) + std::string(path);
}

// Each test below requires the connection window's whole navigation list to equal exactly this one
// entry after its web process ends.
const std::string restored_page = "kelo://localhost/index.html?restored";

// The workspace connected on the dashboard, the connection screen hidden.
void connect(TestProgram& program) {
  // The order matters: open the workspace, let its load finish, then run the queued events so the
  // status change is handled before it is checked.
  program.open_workspace();
  program.backend().finish_load("workspace");
  program.backend().run_pending();
  // A failed ASSERT here returns only from connect, not from the calling test, which then goes on
  // from a state that is not connected.
  ASSERT_EQ(program.status(), "connected");
}

// Three starting points each get a fresh TestProgram, so no state carries from one case to the
// next.
TEST(WebProcessEnded, TheWorkspaceLostBringsTheConnectionScreen) {
  struct Case {
    const char* name;
    std::function<void(TestProgram&)> before;
  };
  const Case cases[] = {
      {"while connected", [](TestProgram& p) { connect(p); }},
      {"while the first load runs", [](TestProgram& p) { p.open_workspace(); }},
      {"while a later load runs",
       [](TestProgram& p) {
         connect(p);
         // The backend must accept this load inside the service, so the workspace has a load still
         // running when its web process ends.
         ASSERT_TRUE(p.backend().start_load("workspace", service("/projects/42")));
       }},
  };
  for (const auto& c : cases) {
    TestProgram program;
    c.before(program);
    const auto generation = program.state().load_generation.load();
    program.backend().end_web_process("workspace");
    // The end of the process is only handled once the pending events run, so every check after
    // this line depends on the call.
    program.backend().run_pending();
    EXPECT_EQ(program.status(), "unavailable") << c.name;
    EXPECT_TRUE(program.window("connection")->visible) << c.name;
    EXPECT_TRUE(program.window("connection")->focused) << c.name;
    EXPECT_FALSE(program.window("workspace")->visible) << c.name;
    EXPECT_GT(program.state().load_generation.load(), generation) << c.name << ": earlier watchdogs disarmed";
    // The connection window is shown as it already was: its page is not loaded again.
    EXPECT_TRUE(program.window("connection")->navigations.empty()) << c.name << ": the connection page stays";

    // Try again opens the same workspace window where it last was.
    const auto last = program.window("workspace")->navigations.size();
    // Retry must be accepted right after the fall-back and must add exactly one navigation to the
    // workspace, counted against the size read just before.
    ASSERT_TRUE(program.retry()) << c.name;
    EXPECT_EQ(program.status(), "opening") << c.name;
    ASSERT_EQ(program.window("workspace")->navigations.size(), last + 1) << c.name;
    program.backend().finish_load("workspace");
    program.backend().run_pending();
    EXPECT_EQ(program.status(), "connected") << c.name;
    EXPECT_TRUE(program.window("workspace")->visible) << c.name;
    EXPECT_FALSE(program.window("connection")->visible) << c.name;
  }
}

// Whatever state the program is in, only the connection window reloads; its visibility and the
// status stay what the case expects, and the workspace keeps both its visibility and its
// navigation count.
TEST(WebProcessEnded, TheConnectionScreenLostIsLoadedAgainAsItWas) {
  struct Case {
    const char* name;
    std::function<void(TestProgram&)> before;
    const char* status;
    bool connection_visible;
  };
  const Case cases[] = {
      {"hidden behind a connected workspace", [](TestProgram& p) { connect(p); }, "connected", false},
      {"shown while the workspace opens", [](TestProgram& p) { p.open_workspace(); }, "opening", true},
      {"shown after a fall-back",
       [](TestProgram& p) {
         connect(p);
         p.backend().navigate("workspace", service("/dashboard"));
         p.backend().fail_load("workspace", shell::LoadError::connection_refused);
         p.backend().run_pending();
       },
       "unavailable", true},
  };
  for (const auto& c : cases) {
    TestProgram program;
    c.before(program);
    // Both workspace values are read before the process ends, so any change the handler makes to
    // the workspace shows up as a difference.
    const auto workspace_loads = program.window("workspace")->navigations.size();
    const bool workspace_visible = program.window("workspace")->visible;
    program.backend().end_web_process("connection");
    program.backend().run_pending();
    EXPECT_EQ(program.window("connection")->navigations, std::vector<std::string>{restored_page}) << c.name;
    EXPECT_EQ(program.window("connection")->visible, c.connection_visible) << c.name;
    EXPECT_EQ(program.status(), c.status) << c.name;
    EXPECT_EQ(program.window("workspace")->visible, workspace_visible) << c.name;
    EXPECT_EQ(program.window("workspace")->navigations.size(), workspace_loads) << c.name << ": workspace untouched";
  }
}

// The reloaded screen must still answer its commands: connection_status returns the status as a
// quoted JSON string.
TEST(WebProcessEnded, TheRestoredConnectionScreenKeepsItsCommands) {
  TestProgram program;
  connect(program);
  program.backend().end_web_process("connection");
  program.backend().run_pending();
  const auto status = program.call("connection", "connection_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), "\"connected\"");

  // The next fall-back shows it, and Try again works from it.
  program.backend().navigate("workspace", service("/dashboard"));
  program.backend().fail_load("workspace", shell::LoadError::connection_refused);
  program.backend().run_pending();
  EXPECT_TRUE(program.window("connection")->visible);
  ASSERT_TRUE(program.retry());
  EXPECT_EQ(program.status(), "opening");
}

// With no workspace window yet, window("workspace") gives nullptr, and the status stays "opening"
// after the connection screen reloads.
TEST(WebProcessEnded, BeforeTheWorkspaceExistsOnlyTheConnectionScreenReloads) {
  TestProgram program;
  program.backend().end_web_process("connection");
  program.backend().run_pending();
  EXPECT_EQ(program.window("connection")->navigations, std::vector<std::string>{restored_page});
  EXPECT_EQ(program.window("workspace"), nullptr);
  EXPECT_EQ(program.status(), "opening");
}

}  // namespace
}  // namespace kelo::app
