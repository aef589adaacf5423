// The one record of open page dialogs: what a close request closes, and what
// a rule reads as "a dialog of this kind is open".
#include "platform/core/page_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo::shell {
namespace {

TEST(PageDialogs, ACloseRequestCancelsItsWindowsDialogsAndThoseAboveNone) {
  struct Dialog {
    PageDialogKind kind;
    std::string window;
  };
  struct Case {
    const char* name;
    std::vector<Dialog> open;
    std::vector<std::string> gone;  // windows that went before the close request
    std::string closing;
    std::vector<int> cancelled;  // indexes into `open`
  };
  const Case cases[] = {
      {"its own dialog", {{PageDialogKind::print, "workspace"}}, {}, "workspace", {0}},
      {"another window's stays", {{PageDialogKind::save, "connection"}}, {}, "workspace", {}},
      {"above no window: any close", {{PageDialogKind::file, ""}}, {}, "connection", {0}},
      {"all of its own, of every kind",
       {{PageDialogKind::save, "workspace"},
        {PageDialogKind::colour, "connection"},
        {PageDialogKind::print, "workspace"}},
       {},
       "workspace",
       {0, 2}},
      {"a window gone: no other close takes its dialog",
       {{PageDialogKind::save, "workspace"}},
       {"workspace"},
       "connection",
       {}},
  };
  for (const auto& c : cases) {
    PageDialogs dialogs;
    std::vector<int> cancelled;
    for (int i = 0; i < static_cast<int>(c.open.size()); ++i) {
      (void)dialogs.opened(c.open[i].kind, c.open[i].window, [&cancelled, i] { cancelled.push_back(i); });
    }
    for (const auto& window : c.gone) dialogs.window_gone(window);
    dialogs.close_requested(c.closing);
    EXPECT_EQ(cancelled, c.cancelled) << c.name;
    dialogs.cancel_all();
    EXPECT_EQ(cancelled.size(), c.open.size()) << c.name << ": each cancelled once, at the end at the latest";
  }
}

TEST(PageDialogs, TellsWhichKindsAreOpen) {
  PageDialogs dialogs;
  const PageDialogId save = dialogs.opened(PageDialogKind::save, "workspace", nullptr);
  const PageDialogId print = dialogs.opened(PageDialogKind::print, "workspace", nullptr);
  EXPECT_TRUE(dialogs.is_open(PageDialogKind::save));
  EXPECT_TRUE(dialogs.is_open(PageDialogKind::print));
  EXPECT_FALSE(dialogs.is_open(PageDialogKind::file));
  dialogs.closed(save);
  dialogs.closed(save);  // already forgotten: nothing
  EXPECT_FALSE(dialogs.is_open(PageDialogKind::save));
  EXPECT_TRUE(dialogs.is_open(PageDialogKind::print));
  dialogs.closed(print);
  EXPECT_FALSE(dialogs.is_open(PageDialogKind::print));
}

// A dialog's cancel may close it, open another or close another: the close
// request works on what was open when it came.
TEST(PageDialogs, ACancelMayOpenAndCloseDialogs) {
  PageDialogs dialogs;
  PageDialogId first = 0;
  PageDialogId second = 0;
  int second_cancelled = 0;
  first = dialogs.opened(PageDialogKind::save, "workspace", [&] {
    dialogs.closed(first);
    dialogs.closed(second);
    (void)dialogs.opened(PageDialogKind::save, "workspace", nullptr);
  });
  second = dialogs.opened(PageDialogKind::print, "workspace", [&] { ++second_cancelled; });
  dialogs.close_requested("workspace");
  EXPECT_EQ(second_cancelled, 1);
  EXPECT_TRUE(dialogs.is_open(PageDialogKind::save));  // the one opened meanwhile
  EXPECT_FALSE(dialogs.is_open(PageDialogKind::print));
}

}  // namespace
}  // namespace kelo::shell
