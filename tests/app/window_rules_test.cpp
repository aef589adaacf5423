// The window's rules as every backend wires them, run on the test backend:
// the hand-out limit between the page and the system's handler, and who may
// open the print dialog. Each case fails if the backend bypasses the rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kelo/build_config.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using namespace std::chrono_literals;
using test::TestProgram;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Frame = shell::PrintRequester::Frame;

std::string service_origin() { return "https://" + std::string(build_config::service_host); }
const std::string other_origin = "https://elsewhere.test";

TEST(WindowRules, NewWindowsAndStoppedNavigationsShareOneHandOutLimit) {
  TestProgram program;
  program.open_workspace();
  auto& backend = program.backend();
  // The page asks by itself, in a burst: one a second.
  for (int i = 0; i < 5; ++i) backend.request_new_window("workspace", "https://example.com/" + std::to_string(i));
  EXPECT_THAT(backend.opened_uris(), ElementsAre("https://example.com/0"));
  // A navigation leaving the service within that second counts against it.
  EXPECT_FALSE(backend.start_load("workspace", "https://example.org/away"));
  EXPECT_THAT(backend.opened_uris(), ElementsAre("https://example.com/0"));
  backend.advance_clock(1001ms);
  EXPECT_FALSE(backend.start_load("workspace", "https://example.org/away"));
  EXPECT_THAT(backend.opened_uris(), ElementsAre("https://example.com/0", "https://example.org/away"));
  // The user's own press lets one more out at once, for the page's origin.
  backend.user_press("workspace", service_origin());
  backend.request_new_window("workspace", "https://example.com/clicked", shell::UserGesture::present);
  backend.request_new_window("workspace", "https://example.com/again", shell::UserGesture::present);
  EXPECT_THAT(backend.opened_uris(),
              ElementsAre("https://example.com/0", "https://example.org/away", "https://example.com/clicked"));
}

TEST(WindowRules, AFrameOfAnotherSiteHandsOutOnlyWithTheUsersInputInIt) {
  TestProgram program;
  program.open_workspace();
  auto& backend = program.backend();
  backend.request_new_window("workspace", "https://example.com/1", shell::UserGesture::absent, other_origin + "/ad");
  backend.request_new_window("workspace", "https://example.com/2", shell::UserGesture::present, "");
  backend.user_press("workspace", service_origin());
  backend.request_new_window("workspace", "https://example.com/3", shell::UserGesture::present, other_origin + "/ad");
  EXPECT_THAT(backend.opened_uris(), IsEmpty());
  backend.user_press("workspace", other_origin);
  backend.request_new_window("workspace", "https://example.com/4", shell::UserGesture::present, other_origin + "/ad");
  EXPECT_THAT(backend.opened_uris(), ElementsAre("https://example.com/4"));
}

TEST(WindowRules, PrintOpensOneDialogForTheRequestAFramesAskLetThrough) {
  TestProgram program;
  program.open_workspace();
  auto& backend = program.backend();
  auto shown = [&] { return program.window("workspace")->print_dialogs_shown; };
  const shell::PrintRequester top{Frame::main, service_origin()};
  const shell::PrintRequester other{Frame::sub, other_origin};

  // A request no print() asked for opens nothing.
  backend.request_print("workspace");
  EXPECT_EQ(shown(), 0);
  // The top page asks: the engine's next request opens the dialog, once.
  EXPECT_TRUE(backend.ask_print("workspace", top));
  backend.request_print("workspace");
  backend.request_print("workspace");
  EXPECT_EQ(shown(), 1);
  // While that dialog is open, no ask is answered.
  EXPECT_FALSE(backend.ask_print("workspace", top));
  backend.close_print_dialog("workspace");

  // An answer the web module gave up, or one the engine never followed, lets nothing through.
  EXPECT_TRUE(backend.ask_print("workspace", top));
  backend.withdraw_print("workspace");
  backend.request_print("workspace");
  EXPECT_TRUE(backend.ask_print("workspace", top));
  backend.advance_clock(shell::PrintGate::answer_bound + 1ms);
  backend.request_print("workspace");
  EXPECT_EQ(shown(), 1);

  // A frame of another site, by itself or with the click in the top page:
  // refused; after the user's click in it: the dialog.
  EXPECT_FALSE(backend.ask_print("workspace", other));
  backend.user_click("workspace", service_origin());
  EXPECT_FALSE(backend.ask_print("workspace", other));
  backend.request_print("workspace");
  EXPECT_EQ(shown(), 1);
  backend.user_click("workspace", other_origin);
  EXPECT_TRUE(backend.ask_print("workspace", other));
  backend.request_print("workspace");
  EXPECT_EQ(shown(), 2);
}

}  // namespace
}  // namespace kelo::app
