// The web process behind a view. Each view has one of its own, so a page
// that crashes, hangs or is killed takes no other window with it; the shell
// is told when a view's process ended, and a load the backend asks for is
// never left waiting on a process that no longer answers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/gtk/gtk_backend_impl.h"

namespace kelo::gtk {

void GtkBackend::watch_web_process(NativeWindow& w) {
  w.handlers.emplace_back(w.view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), &w);
  w.handlers.emplace_back(w.view, "notify::is-web-process-responsive",
                          G_CALLBACK(&GtkBackend::on_responsiveness_changed), &w);
}

void GtkBackend::begin_own_load(NativeWindow& w, std::string uri) {
  // A process busy with a script that never ends would never begin the
  // load: it is ended, and the engine starts a fresh one for the load.
  if (!webkit_web_view_get_is_web_process_responsive(w.view)) webkit_web_view_terminate_web_process(w.view);
  w.own_load = NativeWindow::OwnLoad{std::move(uri), false};
}

void GtkBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    // Ended by this backend, with the load that replaces the page on its way.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    w->own_load.reset();
    if (w->closing) return;
    w->backend->events_->window_event(w->label, shell::WindowEventKind::web_process_ended);
  });
}

// The engine notices a process that stopped answering only once it waits for
// an answer, as it does for a load it sent. A load of the backend's own that
// meets it is made again, once, in a fresh process; a page that hangs by
// itself is left to the shell's own watch over its loads.
void GtkBackend::on_responsiveness_changed(GObject*, GParamSpec*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (webkit_web_view_get_is_web_process_responsive(w->view) || !w->own_load || w->own_load->restarted) return;
    w->own_load->restarted = true;
    const std::string uri = w->own_load->uri;
    webkit_web_view_terminate_web_process(w->view);
    if (uri.empty()) {
      reload_main_frame(*w);
    } else {
      load_main_frame(*w, uri);
    }
  });
}

void GtkBackend::own_load_started(NativeWindow& w) { w.own_load.reset(); }

}  // namespace kelo::gtk
