// Who may open the print dialog: the top page and frames of its origin as
// they ask, a frame of another origin only from the user's click in it, and
// only the engine's request that follows such an answer.
#include "platform/core/print_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/downloads.h"

namespace kelo::shell {
namespace {

using Clock = UserClicks::Clock;
using Frame = PrintRequester::Frame;
using std::chrono::milliseconds;
// The top page's address, passed to `asked` as the top document; `service` is that page's origin
// and `other` an origin it does not share.
const std::string top = "https://kelo.example/dashboard";
const std::string service = "https://kelo.example";
const std::string other = "https://elsewhere.test";

// Each case gets a fresh gate and click record. It may log a click 300 ms before `now`, then
// checks the answer and that an engine request 50 ms later opens the dialog exactly when the
// answer was "print".
TEST(PrintGate, AFrameOfAnotherOriginPrintsOnlyFromTheUsersClickInIt) {
  struct Case {
    const char* name;
    PrintRequester requester;  // what the web process told
    PrintDialogState dialogs;
    // The origin handed to `clicks.clicked`; nullopt means no click is recorded at all.
    std::optional<std::string> clicked_in;  // a click 300 ms before
    PrintAnswer expected;
  };
  const auto none_open = PrintDialogState::none_open;
  const auto print = PrintAnswer::print;
  const auto refuse = PrintAnswer::refuse;
  // The "another port" case differs from `top` only by port and is refused even with a click in
  // the top page. The "null" and "::" cases are refused even when the click names that same
  // string.
  const Case cases[] = {
      {"the top page, by itself", PrintRequester{Frame::main, service}, none_open, std::nullopt, print},
      {"a frame of the top page's origin", PrintRequester{Frame::sub, service}, none_open, std::nullopt, print},
      {"a frame of another origin, by itself", PrintRequester{Frame::sub, other}, none_open, std::nullopt, refuse},
      {"... clicked in that frame", PrintRequester{Frame::sub, other}, none_open, other, print},
      {"... clicked in the top page", PrintRequester{Frame::sub, other}, none_open, service, refuse},
      {"a frame of another port", PrintRequester{Frame::sub, "https://kelo.example:8443"}, none_open, service, refuse},
      {"a sandboxed frame (opaque origin), clicked", PrintRequester{Frame::sub, "null"}, none_open, "null", refuse},
      {"a frame whose origin is no origin", PrintRequester{Frame::sub, "::"}, none_open, "::", refuse},
      {"a dialog already open: the top page", PrintRequester{Frame::main, service}, PrintDialogState::open,
       std::nullopt, refuse},
      {"a dialog already open: a clicked frame", PrintRequester{Frame::sub, other}, PrintDialogState::open, other,
       refuse},
  };
  for (const auto& c : cases) {
    PrintGate gate;
    UserClicks clicks;
    const auto now = Clock::now();
    if (c.clicked_in) clicks.clicked(*c.clicked_in, "", now - milliseconds(300));
    EXPECT_EQ(gate.asked(c.requester, top, c.dialogs, clicks, now), c.expected) << c.name;
    // The engine's request that follows opens the dialog only after "print".
    const auto expected = c.expected == print ? PrintVerdict::open_dialog : PrintVerdict::ignore;
    // The engine is asked with no dialog open in every case. In the "dialog already open" cases
    // its "ignore" therefore follows from the refused answer, not from the dialog state.
    EXPECT_EQ(gate.engine_asked(PrintDialogState::none_open, now + milliseconds(50)), expected) << c.name;
  }
}

// One step of a sequence and what it must give: "ask main" or "ask ORIGIN"
// (a frame's print(): "print" or "refuse"), "engine" (the engine's request:
// "open" or "ignore"), "withdraw", "click ORIGIN", "dialog" / "closed" (a
// print dialog opens or closes), "wait MS".
struct Step {
  // The answer the step must give; steps that give none (click, withdraw, dialog, closed, wait)
  // must expect "".
  std::string event;
  std::string expected;
};

// Runs one sequence against a single gate, click record and dialog state. Time starts at one
// reading of the clock and moves only on "wait", so lapse cases are exact: 2900 ms after a "print"
// the engine's request still opens, 3001 ms after it is ignored.
void replay(const char* name, const std::vector<Step>& steps) {
  PrintGate gate;
  UserClicks clicks;
  auto now = Clock::now();
  auto dialogs = PrintDialogState::none_open;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [event, expected] = steps[i];
    const auto space = event.find(' ');
    const std::string kind = event.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : event.substr(space + 1);
    std::string got;
    if (kind == "ask") {
      const PrintRequester requester =
          arg == "main" ? PrintRequester{Frame::main, service} : PrintRequester{Frame::sub, arg};
      got = gate.asked(requester, top, dialogs, clicks, now) == PrintAnswer::print ? "print" : "refuse";
    } else if (kind == "engine") {
      got = gate.engine_asked(dialogs, now) == PrintVerdict::open_dialog ? "open" : "ignore";
    } else if (kind == "withdraw") {
      // Leaves `got` empty, like every step that gives no answer.
      gate.withdrawn();
    } else if (kind == "click") {
      clicks.clicked(arg, "", now);
    } else if (kind == "dialog" || kind == "closed") {
      // The state set here is what later "ask" and "engine" steps pass to the gate.
      dialogs = kind == "dialog" ? PrintDialogState::open : PrintDialogState::none_open;
    } else if (kind == "wait") {
      now += milliseconds(std::stoi(arg));
    } else {
      // FAIL() returns from `replay`, so no later step of that sequence runs.
      FAIL() << name << ": unknown step " << event;
    }
    // Steps are counted from one in the message, so the first step reads as "step 1".
    EXPECT_EQ(got, expected) << name << ", step " << i + 1 << " (" << event << ")";
  }
}

TEST(PrintGate, OnlyTheEnginesRequestThatFollowsAnAnswerOpensTheDialog) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a request no frame asked for", {{"engine", "ignore"}, {"engine", "ignore"}}},
      {"the top page's print", {{"ask main", "print"}, {"engine", "open"}}},
      {"a request beside it (execCommand) is no second dialog",
       {{"ask main", "print"}, {"engine", "open"}, {"engine", "ignore"}}},
      {"a request before the ask is nobody's, in either order",
       {{"engine", "ignore"}, {"ask main", "print"}, {"engine", "open"}}},
      {"a frame of another origin refused lends nothing", {{"ask " + other, "refuse"}, {"engine", "ignore"}}},
      {"... clicked in it", {{"click " + other, ""}, {"ask " + other, "print"}, {"engine", "open"}}},
      {"... the click in the top page lends nothing",
       {{"click " + service, ""}, {"ask " + other, "refuse"}, {"engine", "ignore"}}},
      {"... one click, one dialog",
       {{"click " + other, ""},
        {"ask " + other, "print"},
        {"engine", "open"},
        {"wait 4000", ""},
        {"ask " + other, "refuse"},
        {"engine", "ignore"}}},
      {"an answer the web process gave up is dropped",
       {{"ask main", "print"}, {"withdraw", ""}, {"engine", "ignore"}, {"ask main", "print"}, {"engine", "open"}}},
      {"an answer the engine never follows lapses", {{"ask main", "print"}, {"wait 3001", ""}, {"engine", "ignore"}}},
      {"... but holds for a busy machine", {{"ask main", "print"}, {"wait 2900", ""}, {"engine", "open"}}},
      {"while an answer waits for its request, another ask is refused",
       {{"ask main", "print"}, {"ask main", "refuse"}, {"engine", "open"}, {"engine", "ignore"}}},
      {"... and once it lapsed, answered again",
       {{"ask main", "print"}, {"wait 3100", ""}, {"ask main", "print"}, {"engine", "open"}}},
      {"a dialog open: refused, and the click is kept for later",
       {{"click " + other, ""},
        {"dialog", ""},
        {"ask " + other, "refuse"},
        {"closed", ""},
        {"ask " + other, "print"},
        {"engine", "open"}}},
      {"a dialog opened between the answer and its request",
       {{"ask main", "print"}, {"dialog", ""}, {"engine", "ignore"}, {"closed", ""}, {"engine", "ignore"}}},
  };
  // Each case is replayed from scratch, so no answer, click or dialog carries over between cases.
  for (const auto& c : cases) replay(c.name, c.steps);
}

// The gate and the download check read one shared click record, and everything happens at the same
// instant, so each refusal here comes from a used click, not from time passing.
TEST(PrintGate, AClickIsUsedOnceByAPrintOrADownload) {
  PrintGate gate;
  UserClicks clicks;
  const auto now = Clock::now();
  const auto none_open = PrintDialogState::none_open;
  clicks.clicked(other, "", now);
  EXPECT_EQ(gate.asked({Frame::sub, other}, top, none_open, clicks, now), PrintAnswer::print);
  EXPECT_EQ(gate.engine_asked(none_open, now), PrintVerdict::open_dialog);
  // The click logged above was used by the print that the engine opened; with no new click, the
  // same frame is refused.
  EXPECT_EQ(gate.asked({Frame::sub, other}, top, none_open, clicks, now), PrintAnswer::refuse) << "the click was used";
  clicks.clicked(other, "", now);
  // A fresh click is taken by an allowed download from that frame's origin, which leaves none for
  // the print asked next.
  EXPECT_EQ(judge_download({other + "/a.pdf", "iframe", "same-origin", "", other + "/f"}, top, clicks, now),
            DownloadVerdict::allow);
  EXPECT_EQ(gate.asked({Frame::sub, other}, top, none_open, clicks, now), PrintAnswer::refuse)
      << "the download used the click";
}

}  // namespace
}  // namespace kelo::shell
