#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

// Where the save dialog starts: the user's Downloads folder, else home.
std::string downloads_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

struct Asking {
  GPtr<WebKitDownload> download;
  GPtr<GtkFileChooserNative> chooser;  // released once it has answered
};

// A download is written beside its target under a hidden name of its own
// and moved into place only when complete: a file the user chose to replace
// stays whole until then, and a failed or cancelled download leaves nothing.
struct Transfer {
  std::string target;
  std::string partial;
  bool failed = false;
};

void on_failed(WebKitDownload*, GError*, gpointer data) noexcept { static_cast<Transfer*>(data)->failed = true; }

void on_finished(WebKitDownload*, gpointer data) noexcept {
  auto* transfer = static_cast<Transfer*>(data);
  if (transfer->failed || g_rename(transfer->partial.c_str(), transfer->target.c_str()) != 0) {
    g_unlink(transfer->partial.c_str());
  }
}

// Starts the download into a fresh hidden file beside `target`; false when
// none can be made there.
bool start_transfer(WebKitDownload* download, const std::string& target) {
  auto folder = GCharsPtr::adopt(g_path_get_dirname(target.c_str()));
  auto name = GCharsPtr::adopt(g_path_get_basename(target.c_str()));
  auto pattern = GCharsPtr::adopt(g_strdup_printf("%s/.%s.XXXXXX.part", folder.get(), name.get()));
  std::string partial = to_string(pattern);
  // Made with the usual permissions (the umask applies), so the file the user
  // gets has them; reading the umask by setting it would race other threads.
  const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  auto uri = GCharsPtr::adopt(g_filename_to_uri(partial.c_str(), nullptr, nullptr));
  if (!uri.get()) {
    g_unlink(partial.c_str());
    return false;
  }
  auto* transfer = new Transfer{target, partial, false};
  g_object_set_data_full(
      G_OBJECT(download), "kelo-transfer", transfer, +[](gpointer data) { delete static_cast<Transfer*>(data); });
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), transfer);
  // The hidden file is ours; the dialog asked before the target is replaced.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return true;
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  shell::run_guarded([&] {
    WebKitDownload* download = asking->download.get();
    auto target = GCharsPtr::adopt(
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
    if (!target.get() || !start_transfer(download, to_string(target))) webkit_download_cancel(download);
  });
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) noexcept {
  shell::run_guarded([&] {
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    auto owned = GPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooserNative* chooser = owned.get();
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_folder(file_chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(file_chooser, shell::sanitize_download_name(suggested ? suggested : "").c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* asking = new Asking{GPtr<WebKitDownload>::retain(download), std::move(owned)};
    g_signal_connect(chooser, "response", G_CALLBACK(&on_chosen), asking);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return TRUE;  // answered later, from the dialog
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

void ask_where_downloads_go(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

bool refuse_frame_download(const shell::FrameDownloadGate& gate, WebKitWebView* view,
                           WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  bool attachment = false;
  if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
    char* raw = nullptr;
    if (soup_message_headers_get_content_disposition(headers, &raw, nullptr)) {
      auto disposition = GCharsPtr::adopt(raw);
      attachment = g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
    }
  }
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  const gchar* top = webkit_web_view_get_uri(view);
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  return !gate.frame_download_allowed(top ? top : "", uri ? uri : "");
}

}  // namespace kelo::gtk
