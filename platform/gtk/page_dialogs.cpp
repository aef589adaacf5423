#include "platform/gtk/page_dialogs.h"

#include <string>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/gtk/native_window_tag.h"

namespace kelo::gtk {

namespace {

// The engine's list for a <select> is a pop-up window of its own that holds
// a grab of its own; it goes with the window.
void close_popup_list(GtkWidget* window) {
  GtkWidget* grab = gtk_grab_get_current();
  GtkWidget* popup = grab ? gtk_widget_get_toplevel(grab) : nullptr;
  if (!popup || popup == window || !GTK_IS_WINDOW(popup) ||
      gtk_window_get_window_type(GTK_WINDOW(popup)) != GTK_WINDOW_POPUP) {
    return;
  }
  gtk_widget_hide(popup);
  gtk_grab_remove(grab);
}

// Every event of the program passes here before GTK handles it. A close
// request of a shell window takes its dialogs away first, so that no grab
// is left when GTK handles the request.
void on_gdk_event(GdkEvent* event, gpointer) noexcept {
  shell::run_guarded([&] {
    if (event->type != GDK_DELETE) return;
    GtkWidget* widget = gtk_get_event_widget(event);
    GtkWidget* window = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    const char* label = window ? shell_window_label(window) : nullptr;
    if (!label) return;
    page_dialogs_record().close_requested(label);
    close_popup_list(window);
  });
  gtk_main_do_event(event);
}

}  // namespace

shell::PageDialogs& page_dialogs_record() {
  static shell::PageDialogs record;
  return record;
}

PageDialogId page_dialog_opened(PageDialogKind kind, GtkWidget* window, std::function<void()> cancel) {
  const char* label = window ? shell_window_label(window) : nullptr;
  return page_dialogs_record().opened(kind, label ? label : "", std::move(cancel));
}

void page_dialog_closed(PageDialogId id) { page_dialogs_record().closed(id); }

void watch_close_requests() { gdk_event_handler_set(&on_gdk_event, nullptr, nullptr); }

void close_page_dialogs() { page_dialogs_record().cancel_all(); }

}  // namespace kelo::gtk
