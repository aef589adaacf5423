// Read access to the GTK backend's native windows, for test programs. It is
// compiled into a library of its own that only the end-to-end harness links:
// the program never lists, reads or drives its windows this way.
//
// Threads: the event-loop thread only. The pointers are borrowed and valid
// until the loop runs again.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::gtk::window_query {

struct ShellWindowParts {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkMenuBar* menubar = nullptr;  // null while the window has no menu
};

// The backend's open windows, ordered by label.
[[nodiscard]] std::vector<ShellWindowParts> shell_windows();
[[nodiscard]] std::optional<ShellWindowParts> find_shell_window(std::string_view label);

// The message boxes on screen, in the order GTK lists its top-level windows.
[[nodiscard]] std::vector<GtkMessageDialog*> visible_message_boxes();
// The file choosers on screen (a download's save dialog, an upload's file
// chooser), in the same order.
[[nodiscard]] std::vector<GtkFileChooserDialog*> visible_file_choosers();
// The print and colour dialogs on screen, in the same order.
[[nodiscard]] std::vector<GtkWindow*> visible_print_dialogs();
[[nodiscard]] std::vector<GtkWindow*> visible_colour_dialogs();
// The pop-up lists on screen (a <select>'s), in the same order.
[[nodiscard]] std::vector<GtkWindow*> visible_popup_lists();

}  // namespace kelo::gtk::window_query
