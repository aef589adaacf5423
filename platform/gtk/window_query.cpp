/*
 * Finds the program's own GTK windows and the dialogs and popups currently on screen, all by
 * walking the toplevel window list. A shell window is a toplevel with a label, and it is only kept
 * if a web view is found among its descendants; the first menu bar found is recorded as well. The
 * results are sorted by label, and a lookup by label builds that whole list again on each call.
 * The visible_* queries share one filter: a type test plus visibility.
 */
#include "platform/gtk/window_query.h"

#include <gtk/gtkunixprint.h>

#include <algorithm>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/native_window_tag.h"

namespace kelo::gtk::window_query {

namespace {

// The first descendant of `widget` that `matches`, depth first.
template <typename Match>
GtkWidget* find_descendant(GtkWidget* widget, const Match& matches) {
  // The widget itself is tested before its children, so a matching root is returned. A widget that
  // is not a container ends the search down that branch.
  if (matches(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  auto children = GPtr<GList>::adopt(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* child = children.get(); child; child = child->next) {
    if (GtkWidget* found = find_descendant(GTK_WIDGET(child->data), matches)) return found;
  }
  return nullptr;
}

}  // namespace

std::vector<ShellWindowParts> shell_windows() {
  std::vector<ShellWindowParts> out;
  auto toplevels = GPtr<GList>::adopt(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    const char* label = shell_window_label(window);
    if (!label) continue;
    ShellWindowParts parts;
    parts.label = label;
    parts.window = GTK_WINDOW(window);
    GtkWidget* view = find_descendant(window, [](GtkWidget* w) { return WEBKIT_IS_WEB_VIEW(w) != 0; });
    // A labelled window without a web view is left out, so every entry returned has a view;
    // `menubar` stays unset when none is found.
    if (!view) continue;
    parts.view = WEBKIT_WEB_VIEW(view);
    if (GtkWidget* menubar = find_descendant(window, [](GtkWidget* w) { return GTK_IS_MENU_BAR(w) != 0; })) {
      parts.menubar = GTK_MENU_BAR(menubar);
    }
    out.push_back(std::move(parts));
  }
  // Sorting makes the order independent of the toplevel list's order: labels "b", "a" come back as
  // "a", "b". std::sort is not stable, so equal labels keep no fixed order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  return out;
}

std::optional<ShellWindowParts> find_shell_window(std::string_view label) {
  for (auto& parts : shell_windows()) {
    // The first entry whose label is equal wins; when nothing matches, the result is empty.
    if (parts.label == label) return std::move(parts);
  }
  return std::nullopt;
}

namespace {

template <typename T, typename Is>
std::vector<T*> visible_toplevels(const Is& is) {
  std::vector<T*> out;
  auto toplevels = GPtr<GList>::adopt(gtk_window_list_toplevels());
  for (GList* it = toplevels.get(); it; it = it->next) {
    // The cast to T* holds only because `is` has already checked the type, and both tests must
    // pass.
    if (is(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) out.push_back(static_cast<T*>(it->data));
  }
  return out;
}

}  // namespace

std::vector<GtkMessageDialog*> visible_message_boxes() {
  return visible_toplevels<GtkMessageDialog>([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w) != 0; });
}

std::vector<GtkFileChooserDialog*> visible_file_choosers() {
  return visible_toplevels<GtkFileChooserDialog>([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w) != 0; });
}

std::vector<GtkWindow*> visible_print_dialogs() {
  return visible_toplevels<GtkWindow>([](gpointer w) { return GTK_IS_PRINT_UNIX_DIALOG(w) != 0; });
}

std::vector<GtkWindow*> visible_colour_dialogs() {
  return visible_toplevels<GtkWindow>([](gpointer w) { return GTK_IS_COLOR_CHOOSER_DIALOG(w) != 0; });
}

std::vector<GtkWindow*> visible_popup_lists() {
  return visible_toplevels<GtkWindow>([](gpointer w) {
    // Only popup windows that are actually mapped count, not those that are merely visible, and
    // only those whose hint marks a combo or menu list.
    if (gtk_window_get_window_type(GTK_WINDOW(w)) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(w))) {
      return false;
    }
    const GdkWindowTypeHint hint = gtk_window_get_type_hint(GTK_WINDOW(w));
    return hint == GDK_WINDOW_TYPE_HINT_COMBO || hint == GDK_WINDOW_TYPE_HINT_POPUP_MENU ||
           hint == GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU;
  });
}

}  // namespace kelo::gtk::window_query
