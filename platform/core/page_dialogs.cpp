/*
 * Keeps the list of dialogs open for pages, in the order they opened, each with an id from a
 * counter starting at 1, its kind, its window label and its cancel callback. `opened()` adds an
 * entry and `closed()` drops one by id. `close_requested()` and `cancel_all()` take their matches
 * out of the list before running any callback, so a callback that calls `closed()` finds nothing
 * left to erase.
 */
#include "platform/core/page_dialogs.h"

#include <algorithm>
#include <utility>

namespace kelo::shell {

PageDialogId PageDialogs::opened(PageDialogKind kind, std::string window, std::function<void()> cancel) {
  const PageDialogId id = next_++;
  // This flag is set only here; `window_gone()` later empties a label but leaves the flag false,
  // so that dialog matches no close request and only `cancel_all()` cancels it.
  const bool for_any_window = window.empty();
  open_.push_back(Open{id, kind, std::move(window), for_any_window, std::move(cancel)});
  return id;
}

void PageDialogs::closed(PageDialogId id) {
  std::erase_if(open_, [&](const Open& dialog) { return dialog.id == id; });
}

bool PageDialogs::is_open(PageDialogKind kind) const {
  return std::any_of(open_.begin(), open_.end(), [&](const Open& dialog) { return dialog.kind == kind; });
}

// Takes the matching dialogs out of the record before any is cancelled: a
// cancel may open or close other dialogs.
template <typename Match>
void PageDialogs::cancel_where(const Match& matches) {
  std::vector<Open> taken;
  for (auto it = open_.begin(); it != open_.end();) {
    if (matches(*it)) {
      taken.push_back(std::move(*it));
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& dialog : taken) {
    if (auto cancel = std::exchange(dialog.cancel, nullptr)) cancel();
  }
}

void PageDialogs::close_requested(std::string_view window) {
  cancel_where(
      [&](const Open& dialog) { return dialog.for_any_window || (!window.empty() && dialog.window == window); });
}

void PageDialogs::window_gone(std::string_view window) {
  for (auto& dialog : open_) {
    if (!dialog.for_any_window && dialog.window == window) dialog.window.clear();
  }
}

void PageDialogs::cancel_all() {
  cancel_where([](const Open&) { return true; });
}

}  // namespace kelo::shell
