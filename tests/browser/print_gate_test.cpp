// Who may open the print dialog: the top page and frames of its origin as
// they ask, a frame of another origin only from the user's click in it.
#include "platform/core/print_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/core/downloads.h"

namespace kelo::shell {
namespace {

using Clock = UserClicks::Clock;
using Frame = PrintRequester::Frame;
constexpr auto open_dialog = PrintVerdict::open_dialog;
constexpr auto ignore = PrintVerdict::ignore;
const std::string top = "https://kelo.example/dashboard";
const std::string service = "https://kelo.example";
const std::string other = "https://elsewhere.test";

TEST(PrintGate, AFrameOfAnotherOriginPrintsOnlyFromTheUsersClickInIt) {
  struct Case {
    const char* name;
    std::optional<PrintRequester> requester;  // what the web process told first
    PrintDialogState dialogs;
    std::optional<std::string> clicked_in;  // a click 300 ms before
    PrintVerdict expected;
  };
  const auto none_open = PrintDialogState::none_open;
  const Case cases[] = {
      {"the top page, by itself", PrintRequester{Frame::main, service}, none_open, std::nullopt, open_dialog},
      {"a frame of the top page's origin", PrintRequester{Frame::sub, service}, none_open, std::nullopt, open_dialog},
      {"a frame of another origin, by itself", PrintRequester{Frame::sub, other}, none_open, std::nullopt, ignore},
      {"... clicked in that frame", PrintRequester{Frame::sub, other}, none_open, other, open_dialog},
      {"... clicked in the top page", PrintRequester{Frame::sub, other}, none_open, service, ignore},
      {"a frame of another port", PrintRequester{Frame::sub, "https://kelo.example:8443"}, none_open, service, ignore},
      {"a sandboxed frame (opaque origin), clicked", PrintRequester{Frame::sub, "null"}, none_open, "null", ignore},
      {"nobody told (fail closed)", std::nullopt, none_open, service, ignore},
      {"a dialog already open: the top page", PrintRequester{Frame::main, service}, PrintDialogState::open,
       std::nullopt, ignore},
      {"a dialog already open: a clicked frame", PrintRequester{Frame::sub, other}, PrintDialogState::open, other,
       ignore},
  };
  for (const auto& c : cases) {
    PrintGate gate;
    UserClicks clicks;
    const auto now = Clock::now();
    if (c.clicked_in) clicks.clicked(*c.clicked_in, "", now - std::chrono::milliseconds(300));
    if (c.requester) gate.requested(*c.requester);
    EXPECT_EQ(gate.judge(top, c.dialogs, clicks, now), c.expected) << c.name;
  }
}

TEST(PrintGate, WhoAskedIsToldForOneRequestOnly) {
  PrintGate gate;
  UserClicks clicks;
  const auto now = Clock::now();
  gate.requested({Frame::main, service});
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), open_dialog);
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore) << "a second request, told by nobody";
  gate.requested({Frame::sub, other});
  gate.requested({Frame::main, service});
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), open_dialog) << "the newest teller";
  gate.requested({Frame::main, service});
  EXPECT_EQ(gate.judge(top, PrintDialogState::open, clicks, now), ignore);
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore) << "used up while a dialog was open";
}

TEST(PrintGate, AClickIsUsedOnceByAPrintOrADownload) {
  PrintGate gate;
  UserClicks clicks;
  const auto now = Clock::now();
  clicks.clicked(other, "", now);
  gate.requested({Frame::sub, other});
  EXPECT_EQ(gate.judge(top, PrintDialogState::open, clicks, now), ignore);
  gate.requested({Frame::sub, other});
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), open_dialog)
      << "a request refused for the open dialog uses no click";
  gate.requested({Frame::sub, other});
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore);
  clicks.clicked(other, "", now);
  EXPECT_EQ(judge_download({other + "/a.pdf", "iframe", "same-origin", "", other + "/f"}, top, clicks, now),
            DownloadVerdict::allow);
  gate.requested({Frame::sub, other});
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore) << "the download used the click";
}

}  // namespace
}  // namespace kelo::shell
