// How the GTK backend marks its top-level windows: each carries its shell
// label as object data, so that code with a bare GtkWidget can tell them
// from the program's other top-level windows (its boxes and dialogs) without
// a handle on the backend: the page dialogs, which close with their shell
// window, and the test programs' window-query library.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace kelo::gtk {

inline constexpr const char* window_label_key = "kelo-window-label";

inline void tag_shell_window(GtkWidget* window, const std::string& label) {
  g_object_set_data_full(G_OBJECT(window), window_label_key, g_strdup(label.c_str()), g_free);
}

// The label of a shell window; null for any other widget.
inline const char* shell_window_label(GtkWidget* window) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(window), window_label_key));
}

}  // namespace kelo::gtk
