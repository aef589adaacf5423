// Who may open the print dialog: the top page and frames of its origin as
// they ask, a frame of another origin only from the user's click in it.
#include "platform/core/print_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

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

// The web process's note, in the usual order: before the request it is for.
void tell(PrintGate& gate, PrintRequester requester, UserClicks& clicks, Clock::time_point now) {
  EXPECT_EQ(gate.requested(std::move(requester), top, PrintDialogState::none_open, clicks, now), std::nullopt)
      << "no request waits";
}

TEST(PrintGate, AFrameOfAnotherOriginPrintsOnlyFromTheUsersClickInIt) {
  struct Case {
    const char* name;
    PrintRequester requester;  // what the web process told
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
    {
      PrintGate told_first;
      UserClicks first = clicks;
      tell(told_first, c.requester, first, now);
      EXPECT_EQ(told_first.judge(top, c.dialogs, first, now), c.expected) << c.name << ", told first";
    }
    // The request can overtake its note: the verdict is the same.
    EXPECT_EQ(gate.judge(top, c.dialogs, clicks, now), PrintVerdict::wait_for_requester) << c.name;
    EXPECT_EQ(gate.requested(c.requester, top, c.dialogs, clicks, now), c.expected) << c.name << ", told after";
  }
}

TEST(PrintGate, ANoteAndItsRequestPairInEitherOrderAndOnlyOnce) {
  PrintGate gate;
  UserClicks clicks;
  const auto now = Clock::now();
  const auto none_open = PrintDialogState::none_open;
  tell(gate, {Frame::main, service}, clicks, now);
  EXPECT_EQ(gate.judge(top, none_open, clicks, now), open_dialog);
  EXPECT_EQ(gate.judge(top, none_open, clicks, now), PrintVerdict::wait_for_requester) << "the note was used up";
  EXPECT_EQ(gate.judge(top, none_open, clicks, now), PrintVerdict::wait_for_requester) << "the newer request waits";
  EXPECT_EQ(gate.requested({Frame::main, service}, top, none_open, clicks, now), open_dialog);
  EXPECT_EQ(gate.judge(top, none_open, clicks, now), PrintVerdict::wait_for_requester) << "the pair was used up";

  tell(gate, {Frame::sub, other}, clicks, now + std::chrono::seconds(10));
  tell(gate, {Frame::main, service}, clicks, now + std::chrono::seconds(10));
  EXPECT_EQ(gate.judge(top, none_open, clicks, now + std::chrono::seconds(10)), open_dialog) << "the newest note";

  tell(gate, {Frame::main, service}, clicks, now);
  EXPECT_EQ(gate.judge(top, PrintDialogState::open, clicks, now), ignore);
  EXPECT_EQ(gate.judge(top, none_open, clicks, now), PrintVerdict::wait_for_requester)
      << "used up while a dialog was open";
}

TEST(PrintGate, ARequestWaitsForItsNoteABoundedTimeAndANoteForItsRequestAsLongAsItTakes) {
  const auto now = Clock::now();
  const auto none_open = PrintDialogState::none_open;
  {
    PrintGate gate;
    UserClicks clicks;
    ASSERT_EQ(gate.judge(top, none_open, clicks, now), PrintVerdict::wait_for_requester);
    const auto late = now + PrintGate::pairing + std::chrono::milliseconds(1);
    EXPECT_EQ(gate.requested({Frame::main, service}, top, none_open, clicks, late), std::nullopt)
        << "the request was dropped; the note is for the next one";
    EXPECT_EQ(gate.judge(top, none_open, clicks, late), open_dialog);
  }
  {
    // The engine holds a print() back until the document has loaded.
    PrintGate gate;
    UserClicks clicks;
    tell(gate, {Frame::main, service}, clicks, now);
    EXPECT_EQ(gate.judge(top, none_open, clicks, now + std::chrono::minutes(2)), open_dialog);
  }
}

TEST(PrintGate, AClickIsUsedOnceByAPrintOrADownload) {
  PrintGate gate;
  UserClicks clicks;
  const auto now = Clock::now();
  clicks.clicked(other, "", now);
  tell(gate, {Frame::sub, other}, clicks, now);
  EXPECT_EQ(gate.judge(top, PrintDialogState::open, clicks, now), ignore);
  tell(gate, {Frame::sub, other}, clicks, now);
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), open_dialog)
      << "a request refused for the open dialog uses no click";
  tell(gate, {Frame::sub, other}, clicks, now);
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore);
  clicks.clicked(other, "", now);
  EXPECT_EQ(judge_download({other + "/a.pdf", "iframe", "same-origin", "", other + "/f"}, top, clicks, now),
            DownloadVerdict::allow);
  tell(gate, {Frame::sub, other}, clicks, now);
  EXPECT_EQ(gate.judge(top, PrintDialogState::none_open, clicks, now), ignore) << "the download used the click";
}

}  // namespace
}  // namespace kelo::shell
