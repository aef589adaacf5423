// The GTK backend's own declarations, shared by the files that implement
// its methods: gtk_backend.cpp (start-up, single instance, the navigation
// module and content filter, local origin), native_windows.cpp,
// navigation.cpp, popups.cpp, user_input.cpp, print.cpp, web_process.cpp and
// system_services.cpp. The backend's other files (web_context.cpp,
// downloads.cpp, choosers.cpp, page_dialogs.cpp, drops.cpp,
// script_dialogs.cpp) are reached through web_host.h and page_dialogs.h.
// Private to platform/gtk; nothing else includes it. Loop thread only,
// unless a method of shell::NativeBackend says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/core/fatal.h"
#include "platform/core/launch_token.h"
#include "platform/core/native_backend.h"
#include "platform/core/window_rules.h"
#include "platform/core/window_state.h"
#include "platform/gtk/color_scheme.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_dialogs.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

class GtkBackend;

// One shell window: its widgets, the rules it follows (built in core, fed
// from the engine's signals here), and the handlers that name it, which go
// first when it goes.
struct NativeWindow {
  NativeWindow(GtkBackend& owner, std::string name, std::string service_host, shell::BackendEvents& events)
      : backend(&owner), label(name), rules(std::move(name), std::move(service_host), events, page_dialogs_record()) {}

  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  shell::WindowRules rules;
  shell::NormalGeometryTracker geometry;
  bool closing = false;
  // A load the backend asked for whose start the web process has not
  // reported yet (see web_process.cpp); `uri` empty for a reload.
  struct OwnLoad {
    std::string uri;
    bool restarted = false;  // its web process was already ended once for it
  };
  std::optional<OwnLoad> own_load;
  std::vector<SignalConnection> menu_handlers;  // the menu bar's items'
  // Every handler on the view, its content manager and the window: last, so
  // that they are disconnected before anything else of the record goes.
  std::vector<SignalConnection> handlers;
};

class GtkBackend final : public shell::NativeBackend {
 public:
  // `launch` is what the launcher handed this process, taken from the
  // environment before GTK started.
  explicit GtkBackend(shell::LaunchTokens launch)
      : loop_thread_(std::this_thread::get_id()), launch_(std::move(launch)) {}

  void attach(shell::BackendEvents* events) override { events_ = events; }
  void use_profile(const shell::ApplicationProfile& profile) override;

  void wake() override { g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr); }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  InstanceClaim claim_single_instance(std::string_view app_id, const std::vector<std::string>& args) override;

  void run(std::function<void()> on_started) override {
    loop_ = GPtr<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
    started_ = std::move(on_started);
    g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_start, this, nullptr);
    g_main_loop_run(loop_.get());
    // Let pending main-loop work (window teardown) settle before returning.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    close_page_dialogs();
    end_downloads();
  }

  // Every window leaves the screen now, the boxes too, not when the process
  // has gone; and a start from now on opens a window of its own.
  void quit() override;

  kelo::Result<void, std::string> create_window(const shell::NativeWindowSpec& spec) override;
  void destroy_window(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_destroy(w->window);
  }
  void show_window(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_show_all(w->window);
  }
  void hide_window(const std::string& label) override {
    if (auto* w = find(label)) gtk_widget_hide(w->window);
  }
  void focus_window(const std::string& label) override {
    if (auto* w = find(label)) {
      gtk_window_present(GTK_WINDOW(w->window));
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
    }
  }
  void unminimize_window(const std::string& label) override {
    if (auto* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
  }
  void navigate(const std::string& label, const std::string& url) override {
    if (auto* w = find(label)) {
      begin_own_load(*w, url);
      load_main_frame(*w, url);
    }
  }
  void reload(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(w->view);
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  void set_menu(const shell::MenuSpec& menu) override {
    menu_ = menu;
    for (auto& [label, w] : windows_) install_menu(*w);
  }
  std::vector<shell::WorkArea> work_areas() override;
  bool places_windows() override;

  void show_message_box(const shell::MessageBox& box, std::function<void(shell::MessageAnswer)> done) override;
  kelo::Result<void, std::string> open_with_system(const std::string& uri) override;
  void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock<std::mutex> lock(mutex);
    (void)woken.wait_for(lock, stop, duration, [] { return false; });
  }
  kelo::Result<void, std::string> notify(const std::string& title, const std::string& body) override;

  shell::BackendEvents* events() const { return events_; }

 private:
  NativeWindow* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // The window a view shows, for what the web context reports by view.
  NativeWindow* find(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  void install_menu(NativeWindow& w);
  GtkWidget* build_menu_item(const shell::MenuEntry& entry, std::vector<SignalConnection>& handlers);
  void ensure_context();
  void ready_spare_view();
  GPtr<WebKitUserContentManager> new_content_manager();
  WebKitWebView* new_view(WebKitUserContentManager* ucm);

  static gboolean on_wake(gpointer self) noexcept {
    shell::run_guarded([&] { static_cast<GtkBackend*>(self)->events_->run_posted_jobs(); });
    return G_SOURCE_REMOVE;
  }
  static gboolean on_start(gpointer self) noexcept {
    shell::run_guarded([&] {
      auto* backend = static_cast<GtkBackend*>(self);
      if (backend->started_) std::exchange(backend->started_, nullptr)();
    });
    return G_SOURCE_REMOVE;
  }

  // WebKit callbacks. Those on a window's view, content manager and
  // widgets get its record and are held by it (NativeWindow::handlers).
  static void on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer window) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer window) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) noexcept;
  static void on_uri_changed(WebKitWebView* view, GParamSpec* spec, gpointer window) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer window) noexcept;
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer window) noexcept;
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer window) noexcept;
  static void on_destroy(GtkWidget* widget, gpointer window) noexcept;
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer window) noexcept;
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer window) noexcept;
  static void on_menu_activate(GtkMenuItem* item, gpointer self) noexcept;
  static gint on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self) noexcept;
  // The token the next window presented takes the focus with; empty: none.
  static void present_with_token(const std::string& token);

  // web_process.cpp: a view whose web process ends or stops answering.
  static void watch_web_process(NativeWindow& w);
  // Before the backend loads `uri` in the view itself (empty: reloads it).
  static void begin_own_load(NativeWindow& w, std::string uri);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer window) noexcept;
  static void on_responsiveness_changed(GObject* view, GParamSpec* spec, gpointer window) noexcept;
  // The main frame's load started: a load of the backend's own is under way.
  static void own_load_started(NativeWindow& w);

  void report_geometry(NativeWindow& w);
  // Loads `uri` in the main frame, or reloads the page shown, telling the
  // load's bookkeeping the address (callers note it as the backend's own first).
  static void load_main_frame(NativeWindow& w, const std::string& uri);
  static void reload_main_frame(NativeWindow& w);
  // Keeps a navigation's gesture flag for the limit on stopped navigations.
  static void note_navigation_gesture(NativeWindow& w, WebKitPolicyDecision* decision);
  static gboolean decide_response(NativeWindow& w, WebKitPolicyDecision* decision);
  // The web module's messages, each to the part it is for (navigation.cpp):
  // a window's view, and the spare view before a window takes it.
  static gboolean on_module_message(WebKitWebView* view, WebKitUserMessage* message, gpointer window) noexcept;
  static gboolean on_spare_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) noexcept;
  // The module watches the view's page: the content filter steps aside.
  void module_ready(WebKitWebView* view);
  // The user's inputs (user_input.cpp), and the verdict on a new window (popups.cpp).
  static void watch_user_input(NativeWindow& w, WebKitUserContentManager* ucm);
  static void on_user_input(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer window) noexcept;
  static void judge_new_window(NativeWindow& w, WebKitNavigationAction* action);
  // Print requests (print.cpp): who asked, and the print dialog.
  static void watch_print_requests(NativeWindow& w);
  // A frame's print() asks, "(bs)": answered at once.
  static void print_asked(NativeWindow& w, WebKitUserMessage* message);
  static gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer window) noexcept;

  shell::BackendEvents* events_ = nullptr;
  std::thread::id loop_thread_;
  GPtr<GMainLoop> loop_;
  std::function<void()> started_;
  GPtr<GApplication> application_;
  SignalConnection command_line_handler_;
  shell::LaunchTokens launch_;  // handed on by a second start, then dropped
  shell::ApplicationProfile profile_;
  GPtr<WebKitWebContext> context_;
  // Stops other hosts' main-frame documents if the web module is missing;
  // compiled before the first window. Empty when it could not be compiled.
  GPtr<WebKitUserContentFilter> navigation_filter_;
  // A view for the next window, its web process started (native_windows.cpp),
  // and its handler until a window takes it over.
  GPtr<WebKitWebView> spare_view_;
  SignalConnection spare_handler_;
  bool spare_readied_ = false;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::optional<shell::MenuSpec> menu_;
  // The light or dark variant, as the desktop prefers; from the first window on.
  std::unique_ptr<ColorSchemeWatch> color_scheme_;

  kelo::Result<GPtr<GDBusConnection>, std::string> notification_bus();
  std::mutex notification_bus_mutex_;
  GPtr<GDBusConnection> notification_bus_;
};

}  // namespace kelo::gtk
