// The dialogs open for pages (a download's save dialog, the print dialog, an
// upload's file chooser, a colour chooser), each above its page's window,
// kept in the one record of the program (shell::PageDialogs). They are modal,
// so GTK would drop a close request of that window while one is open (the
// dialog holds the grab): a close request of a shell window closes its
// dialogs first, each cancelling what it was for, and the engine's pop-up
// list of a <select>, and then goes on to the window. Loop thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/core/page_dialogs.h"

namespace kelo::gtk {

using shell::PageDialogId;
using shell::PageDialogKind;

// The program's record of open page dialogs, which the windows' rules read.
[[nodiscard]] shell::PageDialogs& page_dialogs_record();

// Once, before the first window: close requests pass here from now on.
void watch_close_requests();

// Tells of a dialog just opened above `window` (a shell window; null when
// the page has none, and then any shell window's close closes it).
// `cancel` closes the dialog and cancels what it was for; it runs at most
// once, only when a close request or the end of the program comes first.
[[nodiscard]] PageDialogId page_dialog_opened(PageDialogKind kind, GtkWidget* window, std::function<void()> cancel);

// The dialog was answered or closed otherwise: it is forgotten. Unknown ids
// (already cancelled) are ignored.
void page_dialog_closed(PageDialogId id);

// At the end of the program: cancels every open dialog.
void close_page_dialogs();

}  // namespace kelo::gtk
