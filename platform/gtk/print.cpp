// The page's print(): the print dialog opens only as shell::PrintGate allows,
// one at a time, and without a nested main loop, so that it never keeps the
// window from closing (page_dialogs.h). The engine's "print" signal does not
// tell which frame asked: a frame's print() asks first, through the web
// module (message::print_requester), and is answered at once; the engine's
// request counts only when it follows a "print" answer. The window's rules
// (shell::WindowRules) decide; this file answers and opens the dialog they
// allow.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/web_module/module_messages.h"

namespace kelo::gtk {

namespace {

// What the engine's own print dialog offers.
constexpr auto print_capabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
    GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT);

// One open print dialog and the page's print it is for. Owned by the
// dialog's "destroy" handler.
struct PrintDialog {
  GPtr<WebKitPrintOperation> operation;
  GtkWidget* dialog = nullptr;
  PageDialogId id = 0;
};

void on_print_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto* print = static_cast<PrintDialog*>(data);
  shell::run_guarded([&] {
    if (response == GTK_RESPONSE_OK) {
      GtkPrintUnixDialog* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
      auto settings = GPtr<GtkPrintSettings>::adopt(gtk_print_unix_dialog_get_settings(unix_dialog));
      if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog)) {
        gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
      }
      webkit_print_operation_set_print_settings(print->operation.get(), settings.get());
      webkit_print_operation_set_page_setup(print->operation.get(), gtk_print_unix_dialog_get_page_setup(unix_dialog));
      webkit_print_operation_print(print->operation.get());
    }
  });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_print_dialog_destroyed(GtkWidget*, gpointer data) noexcept {
  auto* print = static_cast<PrintDialog*>(data);
  page_dialog_closed(print->id);
  delete print;
}

void show_print_dialog(WebKitWebView* view, WebKitPrintOperation* operation) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  auto* print = new PrintDialog{GPtr<WebKitPrintOperation>::retain(operation), nullptr, 0};
  print->dialog = gtk_print_unix_dialog_new(nullptr, parent);
  GtkPrintUnixDialog* unix_dialog = GTK_PRINT_UNIX_DIALOG(print->dialog);
  gtk_print_unix_dialog_set_manual_capabilities(unix_dialog, print_capabilities);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    gtk_print_unix_dialog_set_settings(unix_dialog, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
  }
  gtk_window_set_modal(GTK_WINDOW(print->dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(print->dialog), TRUE);
  GtkWidget* dialog = print->dialog;
  print->id = page_dialog_opened(PageDialogKind::print, parent ? GTK_WIDGET(parent) : nullptr,
                                 [dialog] { gtk_widget_destroy(dialog); });
  g_signal_connect(print->dialog, "response", G_CALLBACK(&on_print_response), print);
  g_signal_connect(print->dialog, "destroy", G_CALLBACK(&on_print_dialog_destroyed), print);
  gtk_widget_show(print->dialog);
}

std::string top_uri(WebKitWebView* view) {
  const gchar* top = webkit_web_view_get_uri(view);
  return top ? top : "";
}

}  // namespace

void GtkBackend::watch_print_requests(NativeWindow& w) {
  w.handlers.emplace_back(w.view, "print", G_CALLBACK(&GtkBackend::on_print), &w);
}

void GtkBackend::print_asked(NativeWindow& w, WebKitUserMessage* message) {
  bool print = false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    gboolean main_frame = FALSE;
    const gchar* origin = nullptr;
    g_variant_get(parameters, "(b&s)", &main_frame, &origin);
    const shell::PrintRequester requester{
        main_frame ? shell::PrintRequester::Frame::main : shell::PrintRequester::Frame::sub, origin ? origin : ""};
    print = w.rules.print_asked(requester, top_uri(w.view)) == shell::PrintAnswer::print;
  }
  // Always answered: the frame's print() waits for it.
  webkit_user_message_send_reply(
      message, webkit_user_message_new(web_module::message::print_requester, g_variant_new_boolean(print)));
}

gboolean GtkBackend::on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (w->rules.print_requested() == shell::PrintVerdict::open_dialog) show_print_dialog(view, operation);
  });
  return TRUE;  // never the engine's own dialog, which runs a loop of its own
}

}  // namespace kelo::gtk
