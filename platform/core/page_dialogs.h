// The dialogs open for pages (a download's save dialog, the print dialog, an
// upload's file chooser, a colour chooser): the one record of which are open,
// above which shell window, and how each is cancelled. The rules ask it
// whether a dialog of a kind is open (one print dialog, one save dialog at a
// time); a backend tells it of each dialog it opens and closes, and of a
// window's close request, which closes that window's dialogs first so that
// none keeps the window from closing. Loop thread only; no engine types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::shell {

enum class PageDialogKind { save, print, file, colour };

using PageDialogId = std::uint64_t;

class PageDialogs {
 public:
  PageDialogs() = default;
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // A dialog just opened above the shell window `window` (its label; empty
  // when the page has none, and then any shell window's close closes it).
  // `cancel` closes the dialog and cancels what it was for; it runs at most
  // once, only when a close request or the end of the program comes first.
  [[nodiscard]] PageDialogId opened(PageDialogKind kind, std::string window, std::function<void()> cancel);
  // The dialog was answered or closed otherwise: it is forgotten. Unknown ids
  // (already cancelled) are ignored.
  void closed(PageDialogId id);
  [[nodiscard]] bool is_open(PageDialogKind kind) const;

  // The user asked to close `window`: its dialogs, and those above no
  // window, are cancelled.
  void close_requested(std::string_view window);
  // `window` is gone: its dialogs that are still open stay above no window of
  // the shell's (no other window's close closes them).
  void window_gone(std::string_view window);
  // At the end of the program: cancels every open dialog.
  void cancel_all();

 private:
  struct Open {
    PageDialogId id = 0;
    PageDialogKind kind = PageDialogKind::save;
    std::string window;
    bool for_any_window = false;
    std::function<void()> cancel;
  };
  template <typename Match>
  void cancel_where(const Match& matches);

  PageDialogId next_ = 1;
  std::vector<Open> open_;
};

}  // namespace kelo::shell
