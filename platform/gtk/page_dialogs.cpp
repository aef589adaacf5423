#include "platform/gtk/page_dialogs.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/fatal.h"
#include "platform/gtk/native_window_tag.h"

namespace kelo::gtk {

namespace {

struct OpenDialog {
  PageDialogId id = 0;
  PageDialogKind kind = PageDialogKind::save;
  GtkWidget* window = nullptr;  // weak: cleared when the window goes
  bool for_any_window = false;
  std::function<void()> cancel;
};

struct Registry {
  PageDialogId next = 1;
  std::vector<std::unique_ptr<OpenDialog>> open;
};

Registry& registry() {
  static Registry state;
  return state;
}

void forget(OpenDialog& dialog) {
  if (dialog.window) g_object_remove_weak_pointer(G_OBJECT(dialog.window), reinterpret_cast<gpointer*>(&dialog.window));
}

// Takes the matching dialogs out of the registry before any is cancelled: a
// cancel may open or close other dialogs.
template <typename Match>
void cancel_where(const Match& matches) {
  auto& open = registry().open;
  std::vector<std::unique_ptr<OpenDialog>> taken;
  for (auto it = open.begin(); it != open.end();) {
    if (matches(**it)) {
      taken.push_back(std::move(*it));
      it = open.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& dialog : taken) {
    forget(*dialog);
    if (auto cancel = std::exchange(dialog->cancel, nullptr)) cancel();
  }
}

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
    if (!window || !shell_window_label(window)) return;
    cancel_where([&](const OpenDialog& d) { return d.window == window || d.for_any_window; });
    close_popup_list(window);
  });
  gtk_main_do_event(event);
}

}  // namespace

PageDialogId page_dialog_opened(PageDialogKind kind, GtkWidget* window, std::function<void()> cancel) {
  auto& state = registry();
  auto dialog = std::make_unique<OpenDialog>();
  dialog->id = state.next++;
  dialog->kind = kind;
  dialog->for_any_window = window == nullptr;
  dialog->cancel = std::move(cancel);
  if (window) {
    dialog->window = window;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&dialog->window));
  }
  const PageDialogId id = dialog->id;
  state.open.push_back(std::move(dialog));
  return id;
}

void page_dialog_closed(PageDialogId id) {
  auto& open = registry().open;
  auto it = std::find_if(open.begin(), open.end(), [&](const auto& d) { return d->id == id; });
  if (it == open.end()) return;
  forget(**it);
  open.erase(it);
}

bool page_dialog_open(PageDialogKind kind) {
  const auto& open = registry().open;
  return std::any_of(open.begin(), open.end(), [&](const auto& d) { return d->kind == kind; });
}

void watch_close_requests() { gdk_event_handler_set(&on_gdk_event, nullptr, nullptr); }

void close_page_dialogs() {
  cancel_where([](const OpenDialog&) { return true; });
}

}  // namespace kelo::gtk
