// A page's alert() and confirm() in either window: a native box titled as the
// window, whose answer the page's call returns.
#include <gtest/gtest.h>

#include <optional>

#include "kelo/build_config.h"
#include "src/app/desktop_state.h"
#include "tests/app/program_fixture.h"

namespace kelo::app {
namespace {

using shell::MessageAnswer;
using shell::MessageButtons;
using shell::ScriptDialogKind;
using test::TestProgram;

TEST(PageDialogs, TheBoxCarriesTheWindowsTitleAndTheAnswerReachesThePage) {
  struct Case {
    const char* name;
    ScriptDialogKind kind;
    MessageButtons::Kind buttons;
    MessageAnswer answer;
    bool returned;
  };
  // Confirm offers OK and Cancel and returns true only for OK; closing the box with Escape counts
  // as false. Alert has a single OK button.
  const Case cases[] = {
      {"confirm OK", ScriptDialogKind::confirm, MessageButtons::Kind::ok_cancel, {MessageAnswer::Kind::ok, {}}, true},
      {"confirm Cancel",
       ScriptDialogKind::confirm,
       MessageButtons::Kind::ok_cancel,
       {MessageAnswer::Kind::cancel, {}},
       false},
      {"confirm closed (Escape)",
       ScriptDialogKind::confirm,
       MessageButtons::Kind::ok_cancel,
       {MessageAnswer::Kind::closed, {}},
       false},
      {"alert OK", ScriptDialogKind::alert, MessageButtons::Kind::ok, {MessageAnswer::Kind::ok, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* label : {"connection", "workspace"}) {
      SCOPED_TRACE(label);
      TestProgram program;
      // The connection window exists from the start; the workspace is opened only for its own run.
      if (std::string(label) == "workspace") program.open_workspace();
      auto& backend = program.backend();
      // Boxes already present are counted, so only the one raised by this dialog is inspected.
      const std::size_t before = backend.boxes().size();
      std::optional<bool> returned;
      backend.page_dialog(label, c.kind, "Sure?", [&](bool value) { returned = value; });
      ASSERT_EQ(backend.boxes().size(), before + 1);
      const auto& box = backend.boxes().back().box;
      // Both windows give the same title, "Kelo".
      EXPECT_EQ(box.title, "Kelo");
      EXPECT_EQ(box.message, "Sure?");
      EXPECT_EQ(box.buttons.kind, c.buttons);
      // The page's callback does not run until the box is answered.
      EXPECT_FALSE(returned) << "the page waits for the user";
      // The newest box is the one raised by this dialog.
      backend.answer_box(backend.boxes().size() - 1, c.answer);
      EXPECT_EQ(returned, c.returned);
    }
  }
}

TEST(PageDialogs, AWindowThatIsGoneGetsNoBoxAndItsPageGoesOn) {
  TestProgram program;
  auto& backend = program.backend();
  const std::size_t before = backend.boxes().size();
  std::optional<bool> returned;
  // For an unknown window no box is shown, and the callback is run right away with false, so the
  // page does not wait.
  backend.page_dialog("no-such-window", ScriptDialogKind::confirm, "Sure?", [&](bool value) { returned = value; });
  EXPECT_EQ(backend.boxes().size(), before);
  EXPECT_EQ(returned, false);
}

}  // namespace
}  // namespace kelo::app
