// The application menu's items.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelo/build_config.h"
#include "src/app/desktop_state.h"
#include "src/app/setup.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using shell::MessageAnswer;
using shell::MessageButtons;
using test::TestProgram;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the address the "browser" item is expected to hand to the system handler.
std::string dashboard() { return "https://" + std::string(build_config::service_host) + "/dashboard"; }

TEST(Menu, MatchesItemIdsExactly) {
  struct Case {
    const char* id;
    std::size_t boxes;
    std::vector<std::string> opened;
    bool update_check;
  };
  // Only the five exact ids have any effect. The other ids differ by one byte, by case, by
  // surrounding blanks or by length, and every one of them must do nothing.
  const Case cases[] = {
      {"about", 1, {}, false},
      {"browser", 0, {dashboard()}, false},
      {"refresh", 1, {}, false},
      {"updates", 0, {}, true},
      {"notifications", 0, {"ms-settings:notifications"}, false},
      // Same lengths, other bytes; other lengths; case and blanks.
      {"abouT", 0, {}, false},
      {"About", 0, {}, false},
      {"aboux", 0, {}, false},
      {"browsex", 0, {}, false},
      {"Refresh", 0, {}, false},
      {"updatez", 0, {}, false},
      {"notificationz", 0, {}, false},
      {"Notifications", 0, {}, false},
      {"about ", 0, {}, false},
      {" browser", 0, {}, false},
      {"update", 0, {}, false},
      {"notification", 0, {}, false},
      {"", 0, {}, false},
      {"quit", 0, {}, false},
  };
  for (const auto& c : cases) {
    // A fresh program for each case keeps boxes, opened URIs and flags from carrying over into the
    // next case.
    TestProgram program;
    program.open_workspace();
    // While the blocker is held, the "updates" item is still seen as running its check, so
    // update_check_running can be read as true below.
    test::RuntimeBlocker blocker(program.handle());
    program.backend().activate_menu(c.id);
    program.backend().run_pending();
    EXPECT_EQ(program.backend().boxes().size(), c.boxes) << '"' << c.id << '"';
    EXPECT_EQ(program.backend().opened_uris(), c.opened) << '"' << c.id << '"';
    EXPECT_EQ(program.state().update_check_running.load(), c.update_check) << '"' << c.id << '"';
    // Even "refresh" leaves reloads at zero here, because its box is never answered.
    EXPECT_EQ(program.window("workspace")->reloads, 0) << '"' << c.id << '"';
    // No id, including "quit", may request that the program quit.
    EXPECT_FALSE(program.backend().quit_requested()) << '"' << c.id << '"';
  }
}

TEST(Menu, RefreshWithoutAWorkspaceWindowShowsNothing) {
  TestProgram program;
  // With no workspace window there is nothing to refresh, so no confirmation box is shown.
  program.backend().activate_menu("refresh");
  program.settle();
  EXPECT_THAT(program.backend().boxes(), IsEmpty());
}

TEST(Menu, RefreshAsksFirstAndReloadsOnlyWhenConfirmed) {
  struct Case {
    const char* name;
    MessageAnswer answer;
    int reloads;
  };
  // Only the OK answer or a custom button labelled exactly "Refresh" reloads. A lowercase
  // "refresh" label counts as a refusal.
  const Case cases[] = {
      {"the Refresh button", {MessageAnswer::Kind::custom, "Refresh"}, 1},
      {"the OK answer", {MessageAnswer::Kind::ok, ""}, 1},
      {"the Cancel button", {MessageAnswer::Kind::custom, "Cancel"}, 0},
      {"the cancel answer", {MessageAnswer::Kind::cancel, ""}, 0},
      {"closed without a button", {MessageAnswer::Kind::closed, ""}, 0},
      {"a button with another text", {MessageAnswer::Kind::custom, "refresh"}, 0},
  };
  for (const auto& c : cases) {
    TestProgram program;
    program.open_workspace();  // hidden behind the connection screen
    program.backend().activate_menu("refresh");
    // The box appears after the pending work runs, even though the connection screen covers the
    // workspace.
    program.backend().run_pending();
    ASSERT_EQ(program.backend().boxes().size(), 1u) << c.name;
    const shell::MessageBox& box = program.backend().boxes()[0].box;
    EXPECT_EQ(box.title, "Refresh Kelo?") << c.name;
    EXPECT_EQ(box.message, "Save any unfinished work before refreshing Kelo.") << c.name;
    EXPECT_EQ(box.kind, shell::MessageKind::info) << c.name;
    EXPECT_EQ(box.buttons.kind, MessageButtons::Kind::ok_cancel_custom) << c.name;
    EXPECT_EQ(box.buttons.ok_label, "Refresh") << c.name;
    EXPECT_EQ(box.buttons.cancel_label, "Cancel") << c.name;
    // Nothing happens before the answer.
    program.settle();
    EXPECT_EQ(program.window("workspace")->reloads, 0) << c.name;

    program.backend().answer_box(0, c.answer);
    // For confirmed cases this waits until the reload arrives. The settle and exact comparison
    // that follow then check that no second reload comes.
    if (c.reloads > 0) {
      EXPECT_TRUE(program.drain_until([&] { return program.window("workspace")->reloads == c.reloads; })) << c.name;
    }
    program.settle();
    EXPECT_EQ(program.window("workspace")->reloads, c.reloads) << c.name;
  }
}

TEST(Menu, EachConfirmedRefreshBoxReloadsOnce) {
  TestProgram program;
  program.open_workspace();
  program.backend().activate_menu("refresh");
  program.backend().activate_menu("refresh");
  program.backend().run_pending();
  // Two activations give two independent boxes.
  ASSERT_EQ(program.backend().boxes().size(), 2u);
  // The boxes are answered in reverse order, and each confirmed answer adds exactly one reload.
  program.backend().answer_box(1, {MessageAnswer::Kind::custom, "Refresh"});
  EXPECT_TRUE(program.drain_until([&] { return program.window("workspace")->reloads == 1; }));
  program.backend().answer_box(0, {MessageAnswer::Kind::custom, "Refresh"});
  EXPECT_TRUE(program.drain_until([&] { return program.window("workspace")->reloads == 2; }));
  program.settle();
  EXPECT_EQ(program.window("workspace")->reloads, 2);
}

TEST(Menu, AboutShowsTheVersionAndTheServiceHost) {
  // The message combines the fixed product text, the version and the compiled-in service host.
  EXPECT_EQ(about_message(), "Kelo Desktop 0.1.1\nYour little keeper of everything.\n\nConnected to " +
                                 std::string(build_config::service_host));
  TestProgram program;
  program.backend().activate_menu("about");
  program.backend().run_pending();
  ASSERT_EQ(program.backend().boxes().size(), 1u);
  const shell::MessageBox& box = program.backend().boxes()[0].box;
  EXPECT_EQ(box.title, "About Kelo");
  EXPECT_EQ(box.message, about_message());
  EXPECT_EQ(box.kind, shell::MessageKind::info);
  EXPECT_EQ(box.buttons.kind, MessageButtons::Kind::ok);
  // Answering the About box only closes it; the program does not quit.
  program.backend().answer_box(0, {MessageAnswer::Kind::ok, ""});
  program.settle();
  EXPECT_FALSE(program.backend().quit_requested());
}

TEST(Menu, AFailingSystemHandlerIsIgnored) {
  TestProgram program;
  // With the system handler failing, neither item records a URI and no error box is raised.
  program.backend().fail_open_with_system(true);
  program.backend().activate_menu("notifications");
  program.backend().activate_menu("browser");
  program.backend().run_pending();
  EXPECT_THAT(program.backend().opened_uris(), IsEmpty());
  EXPECT_THAT(program.backend().boxes(), IsEmpty());
}

TEST(Menu, UpdatesStartsAnInteractiveCheckUnlessOneRuns) {
  TestProgram program;
  auto& state = program.state();
  {
    test::RuntimeBlocker blocker(program.handle());
    program.backend().activate_menu("updates");
    EXPECT_TRUE(state.update_check_running.load());
    EXPECT_FALSE(state.startup_check_done.load());
  }
  // The first check has to finish before the flag is set by hand, or that check could clear the
  // flag.
  ASSERT_TRUE(program.finish_update_check());

  // A check runs: the item does nothing, so the flag stays until that check ends.
  state.update_check_running.store(true);
  program.backend().activate_menu("updates");
  // Waiting for the runtime to go idle makes sure any work queued by the item has run before the
  // flag is read.
  test::wait_for_runtime_idle(program.handle());
  EXPECT_TRUE(state.update_check_running.load());
  program.settle();
  // At the end no box may be left open and unanswered.
  for (const auto& box : program.backend().boxes()) EXPECT_TRUE(box.answered) << box.box.title;
}

}  // namespace
}  // namespace kelo::app
