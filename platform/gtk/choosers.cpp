// The page's file and colour choosers, in dialogs of the program's own that
// are answered from the loop (no nested main loop) and closed with their
// window (page_dialogs.h). The engine's own would hold the grab past a close.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

GtkWindow* window_of(WebKitWebView* view) {
  // Null when the view is not inside a window; the dialogs then open without a parent.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// --- Files for an <input type=file> -----------------------------------------

struct FileChoice {
  // The choice is allocated in on_run_file_chooser and freed only by finish. The retained request
  // stays valid until then.
  GPtr<WebKitFileChooserRequest> request;
  GPtr<GtkFileChooserNative> chooser;
  PageDialogId id = 0;
};

enum class Answer { chosen, cancel };

// Ends the choice: the page gets the files chosen, or none.
void finish(FileChoice* choice, Answer answer) {
  // Ownership is taken at once, so the choice is freed when finish returns, whichever path called
  // it.
  std::unique_ptr<FileChoice> owned(choice);
  page_dialog_closed(owned->id);
  std::vector<std::string> files;
  if (answer == Answer::chosen) {
    // The list and every name in it are newly allocated; each name is copied and then freed here.
    auto* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(owned->chooser.get()));
    for (GSList* it = names; it; it = it->next) {
      files.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  // The dialog is destroyed before the request is answered.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(owned->chooser.get()));
  // An accept that yields no files is answered as a cancel.
  if (files.empty()) {
    webkit_file_chooser_request_cancel(owned->request.get());
    return;
  }
  std::vector<const gchar*> paths;
  for (const auto& file : files) paths.push_back(file.c_str());
  // WebKit reads a null-terminated array. The pointers point into `files`, which lives until the
  // call returns.
  paths.push_back(nullptr);
  webkit_file_chooser_request_select_files(owned->request.get(), paths.data());
}

void on_files_chosen(GtkNativeDialog*, gint response, gpointer data) noexcept {
  shell::run_guarded([&] {
    // Any response other than accept, including a dismissed dialog, cancels the choice.
    finish(static_cast<FileChoice*>(data), response == GTK_RESPONSE_ACCEPT ? Answer::chosen : Answer::cancel);
  });
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) noexcept {
  shell::run_guarded([&] {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request) != 0;
    GtkWindow* parent = window_of(view);
    auto* choice = new FileChoice{GPtr<WebKitFileChooserRequest>::retain(request), {}, 0};
    choice->chooser = GPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        multiple ? "Open Files" : "Open File", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(choice->chooser.get());
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // Only local files, since the choice is read back as filenames.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // The types the input accepts, as the engine turned them into a filter.
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
      gtk_file_chooser_set_filter(chooser, filter);
    }
    // Only the first file the page already holds is preselected.
    if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request);
        selected && selected[0]) {
      gtk_file_chooser_select_filename(chooser, selected[0]);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Closing the window through the page-dialog record cancels the choice through finish, which
    // frees it.
    choice->id = page_dialog_opened(PageDialogKind::file, parent ? GTK_WIDGET(parent) : nullptr,
                                    [choice] { finish(choice, Answer::cancel); });
    g_signal_connect(choice->chooser.get(), "response", G_CALLBACK(&on_files_chosen), choice);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  // True marks the signal handled, so the engine does not show its own chooser.
  return TRUE;
}

// --- A colour for an <input type=color> ---------------------------------------

struct ColourChoice {
  // Owned by the dialog's destroy handler, which is the only place it is freed.
  GPtr<WebKitColorChooserRequest> request;
  GtkWidget* dialog = nullptr;
  PageDialogId id = 0;
  // The id of the handler that destroys the dialog when the page ends the request itself.
  gulong finished_handler = 0;
  bool chosen = false;
};

// The one place the request is answered: the page gets the colour chosen,
// or keeps its own.
void on_colour_dialog_destroyed(GtkWidget*, gpointer data) noexcept {
  // Taken outside the guarded block, so the choice is freed whatever happens inside it.
  std::unique_ptr<ColourChoice> choice(static_cast<ColourChoice*>(data));
  shell::run_guarded([&] {
    page_dialog_closed(choice->id);
    // Disconnected before the request is finished or cancelled, so the request's finished signal
    // cannot destroy this dialog again.
    g_signal_handler_disconnect(choice->request.get(), choice->finished_handler);
    if (choice->chosen) {
      webkit_color_chooser_request_finish(choice->request.get());
    } else {
      webkit_color_chooser_request_cancel(choice->request.get());
    }
  });
}

void on_colour_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto* choice = static_cast<ColourChoice*>(data);
  shell::run_guarded([&] {
    // Only OK stores a colour; cancel or closing leaves the page's own.
    if (response != GTK_RESPONSE_OK) return;
    GdkRGBA rgba{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
    webkit_color_chooser_request_set_rgba(choice->request.get(), &rgba);
    choice->chosen = true;
  });
  // Every response destroys the dialog, and the destroy handler then answers the request.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_run_color_chooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer) noexcept {
  shell::run_guarded([&] {
    GtkWindow* parent = window_of(view);
    auto* choice = new ColourChoice{GPtr<WebKitColorChooserRequest>::retain(request), nullptr, 0, 0};
    choice->dialog = gtk_color_chooser_dialog_new("Select Color", parent);
    GdkRGBA rgba{};
    // The dialog opens with the colour the input holds now.
    webkit_color_chooser_request_get_rgba(request, &rgba);
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(choice->dialog), &rgba);
    gtk_window_set_modal(GTK_WINDOW(choice->dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(choice->dialog), TRUE);
    GtkWidget* dialog = choice->dialog;
    choice->id = page_dialog_opened(PageDialogKind::colour, parent ? GTK_WIDGET(parent) : nullptr,
                                    [dialog] { gtk_widget_destroy(dialog); });
    // The page can end the request itself (the input goes away).
    choice->finished_handler = g_signal_connect_swapped(request, "finished", G_CALLBACK(&gtk_widget_destroy), dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(&on_colour_response), choice);
    g_signal_connect(dialog, "destroy", G_CALLBACK(&on_colour_dialog_destroyed), choice);
    gtk_widget_show(dialog);
  });
  return TRUE;
}

}  // namespace

void answer_choosers(WebKitWebView* view) {
  // No data is passed: each request builds its own state when its signal fires.
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(&on_run_file_chooser), nullptr);
  g_signal_connect(view, "run-color-chooser", G_CALLBACK(&on_run_color_chooser), nullptr);
}

}  // namespace kelo::gtk
