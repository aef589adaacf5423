#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

// WebKit writes a download into "destination.wkdownload" beside the
// destination and renames it at the end.
constexpr std::string_view engine_partial_suffix = ".wkdownload";

// Where the save dialog starts: the user's Downloads folder, else home.
std::string downloads_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
  return g_get_home_dir();
}

// The longest name a download can be saved under in `folder`.
std::size_t name_budget(const std::string& folder) {
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return shell::download_name_budget(name_max > 0 ? static_cast<std::size_t>(name_max) : shell::file_name_max_bytes,
                                     engine_partial_suffix.size());
}

GtkWindow* window_of(WebKitDownload* download) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) return GTK_WINDOW(top);
  }
  return nullptr;
}

// A box about a download, above its window but not modal: it never keeps
// the window from closing. `done` runs when it is answered or destroyed.
GtkWidget* show_box(GtkWindow* parent, const std::string& title, const std::string& text, const std::string& detail,
                    std::function<void()> done) {
  GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                          "%s", text.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  auto* pending = new std::function<void()>(std::move(done));
  g_signal_connect(
      box, "response",
      G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) noexcept { gtk_widget_destroy(GTK_WIDGET(dialog)); }), nullptr);
  g_signal_connect_data(
      box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) noexcept {
        shell::run_guarded([&] {
          auto* f = static_cast<std::function<void()>*>(data);
          if (*f) std::exchange(*f, nullptr)();
        });
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(box);
  return box;
}

std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

void tell_download_failed(GtkWindow* parent, const std::string& name, const std::string& reason) {
  show_box(parent, "Download failed", quoted(name) + " could not be saved.", reason, nullptr);
}

// A download is written beside its target under a hidden name of its own
// and moved into place only when complete: a file the user chose to replace
// stays whole until then, and a failed or cancelled download leaves nothing.
struct Transfer {
  WebKitDownload* download = nullptr;  // borrowed: the transfer is the download's data
  std::string target;
  std::string partial;
  bool ended = false;

  void remove_partial_files() const {
    g_unlink(partial.c_str());
    g_unlink((partial + std::string(engine_partial_suffix)).c_str());
  }
  std::string name() const {
    auto base = GCharsPtr::adopt(g_path_get_basename(target.c_str()));
    auto display = GCharsPtr::adopt(g_filename_display_name(base.get()));
    return to_string(display);
  }
};

// The context's downloads. One web context per program; loop thread only.
struct Downloads {
  WindowRulesLookup rules_of;
  std::set<Transfer*> transfers;
};

Downloads& downloads() {
  static Downloads state;
  return state;
}

// One download between its first question and the start of its transfer.
struct Asking {
  GPtr<WebKitDownload> download;
  GPtr<GtkFileChooserNative> chooser;
  GtkWidget* box = nullptr;     // the box about a name that cannot be saved, while shown
  GtkWidget* parent = nullptr;  // weak: cleared when the window goes
  PageDialogId dialog = 0;

  explicit Asking(WebKitDownload* d) : download(GPtr<WebKitDownload>::retain(d)) {
    if (GtkWindow* window = window_of(d)) {
      parent = GTK_WIDGET(window);
      g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
    }
  }
  ~Asking() {
    if (parent) g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

  GtkWindow* parent_window() const { return parent ? GTK_WINDOW(parent) : nullptr; }
};

enum class Outcome { started, cancel };

// Ends the question: the save dialog is closed for the next download.
void finish(Asking* asking, Outcome outcome) {
  std::unique_ptr<Asking> owned(asking);
  page_dialog_closed(owned->dialog);
  if (GtkWidget* box = std::exchange(owned->box, nullptr)) gtk_widget_destroy(box);
  if (auto chooser = std::move(owned->chooser)) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  if (outcome == Outcome::cancel) webkit_download_cancel(owned->download.get());
}

void on_failed(WebKitDownload*, GError* error, gpointer data) noexcept {
  auto* transfer = static_cast<Transfer*>(data);
  shell::run_guarded([&] {
    if (transfer->ended) return;
    transfer->ended = true;
    transfer->remove_partial_files();
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    tell_download_failed(window_of(transfer->download), transfer->name(), error ? error->message : "");
  });
}

void on_finished(WebKitDownload*, gpointer data) noexcept {
  auto* transfer = static_cast<Transfer*>(data);
  shell::run_guarded([&] {
    if (transfer->ended) return;  // failed first
    transfer->ended = true;
    if (g_rename(transfer->partial.c_str(), transfer->target.c_str()) != 0) {
      const int error = errno;
      transfer->remove_partial_files();
      tell_download_failed(window_of(transfer->download), transfer->name(), g_strerror(error));
    }
  });
}

// Starts the download into a fresh hidden file beside `target`; the error
// number when none can be made there.
int start_transfer(WebKitDownload* download, const std::string& target) {
  auto folder = GCharsPtr::adopt(g_path_get_dirname(target.c_str()));
  auto name = GCharsPtr::adopt(g_path_get_basename(target.c_str()));
  std::string partial = to_string(folder) + "/" + std::string(shell::partial_name_prefix) + to_string(name) +
                        std::string(shell::partial_name_suffix);
  // Made with the usual permissions (the umask applies), so the file the user
  // gets has them; reading the umask by setting it would race other threads.
  const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  ::close(fd);
  auto uri = GCharsPtr::adopt(g_filename_to_uri(partial.c_str(), nullptr, nullptr));
  if (!uri.get()) {
    g_unlink(partial.c_str());
    return EINVAL;
  }
  auto* transfer = new Transfer{download, target, partial, false};
  downloads().transfers.insert(transfer);
  g_object_set_data_full(
      G_OBJECT(download), "kelo-transfer", transfer, +[](gpointer data) {
        auto* t = static_cast<Transfer*>(data);
        downloads().transfers.erase(t);
        delete t;
      });
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), transfer);
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), transfer);
  // The hidden file is ours; the dialog asked before the target is replaced.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return 0;
}

void ask(Asking* asking, const std::string& folder, const std::string& name);

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* asking = static_cast<Asking*>(data);
  shell::run_guarded([&] {
    auto target = GCharsPtr::adopt(
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
    if (!target.get()) return finish(asking, Outcome::cancel);
    const std::string path = to_string(target);
    auto folder = GCharsPtr::adopt(g_path_get_dirname(path.c_str()));
    auto base = GCharsPtr::adopt(g_path_get_basename(path.c_str()));
    auto display = GCharsPtr::adopt(g_filename_display_name(base.get()));
    const std::string name = to_string(display);
    const std::size_t budget = name_budget(to_string(folder));
    if (std::strlen(base.get()) > budget) {
      // Asked again, with the name cut to fit; the download waits.
      if (auto chooser = std::move(asking->chooser)) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
      const std::string shorter = shell::shorten_file_name(name, budget);
      const std::string again_in = to_string(folder);
      asking->box =
          show_box(asking->parent_window(), "File name too long", quoted(name) + " is too long to be saved.",
                   "Names in this folder can have at most " + std::to_string(budget) + " bytes. Choose a shorter name.",
                   [asking, again_in, shorter] {
                     if (!asking->box) return;  // closed with the download
                     asking->box = nullptr;
                     ask(asking, again_in, shorter);
                   });
      return;
    }
    if (const int error = start_transfer(asking->download.get(), path)) {
      GtkWindow* parent = asking->parent_window();
      finish(asking, Outcome::cancel);
      return tell_download_failed(parent, name, g_strerror(error));
    }
    finish(asking, Outcome::started);
  });
}

void ask(Asking* asking, const std::string& folder, const std::string& name) {
  auto owned = GPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
      "Save File", asking->parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(owned.get());
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_file_chooser_set_current_folder(file_chooser, folder.c_str());
  gtk_file_chooser_set_current_name(file_chooser, name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(owned.get()), TRUE);
  g_signal_connect(owned.get(), "response", G_CALLBACK(&on_chosen), asking);
  asking->chooser = std::move(owned);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(asking->chooser.get()));
}

// Every download, however it began, is judged by its window's rules, before
// anything is written or asked.
bool may_ask(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  shell::WindowRules* rules = view && downloads().rules_of ? downloads().rules_of(view) : nullptr;
  if (!rules) return false;
  WebKitURIRequest* request = webkit_download_get_request(download);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  auto header = [&](const char* name) -> std::string_view {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
  };
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const shell::DownloadRequest asked{uri ? uri : "", header("Sec-Fetch-Dest"), header("Sec-Fetch-Site"),
                                     header("Origin"), header("Referer")};
  const gchar* top = webkit_web_view_get_uri(view);
  return rules->download_requested(asked, top ? top : "") == shell::DownloadVerdict::allow;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) noexcept {
  shell::run_guarded([&] {
    if (!may_ask(download)) {
      webkit_download_cancel(download);
      return;
    }
    auto* asking = new Asking(download);
    asking->dialog =
        page_dialog_opened(PageDialogKind::save, asking->parent, [asking] { finish(asking, Outcome::cancel); });
    const std::string folder = downloads_folder();
    ask(asking, folder, shell::sanitize_download_name(suggested ? suggested : "", name_budget(folder)));
  });
  return TRUE;  // answered later, from the dialog
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

void ask_where_downloads_go(WebKitWebContext* context, WindowRulesLookup rules_of) {
  downloads().rules_of = std::move(rules_of);
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

void end_downloads() {
  auto& state = downloads();
  state.rules_of = nullptr;
  for (Transfer* transfer : std::set<Transfer*>(state.transfers)) {
    if (transfer->ended) continue;
    transfer->ended = true;
    webkit_download_cancel(transfer->download);
    transfer->remove_partial_files();
  }
}

}  // namespace kelo::gtk
