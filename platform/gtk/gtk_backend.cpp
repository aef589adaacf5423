#include "platform/gtk/gtk_backend.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/fatal.h"
#include "platform/core/main_frame_load.h"
#include "platform/core/window_state.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/native_window_tag.h"
#include "platform/gtk/navigation_scripts.h"
#include "platform/gtk/pending_script_reply.h"
#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

using shell::BackendEvents;
using shell::LocalResponse;
using shell::MenuEntry;
using shell::MenuSpec;
using shell::MessageAnswer;
using shell::MessageBox;
using shell::NativeWindowSpec;
using shell::PageLoadPhase;
using shell::WindowEventKind;
using shell::WindowGeometry;

constexpr const char* message_handler_name = "kelo";
class GtkBackend;

struct NativeWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<shell::MainFrameLoad> load;  // which navigation is the main frame's
  shell::NormalGeometryTracker geometry;
  bool closing = false;
  shell::FrameDownloadGate downloads;
};

class GtkBackend final : public shell::NativeBackend {
 public:
  GtkBackend() : loop_thread_(std::this_thread::get_id()) {}

  void attach(BackendEvents* events) override { events_ = events; }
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
  }

  void quit() override {
    if (loop_) g_main_loop_quit(loop_.get());
  }

  kelo::Result<void, std::string> create_window(const NativeWindowSpec& spec) override;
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
    if (auto* w = find(label)) load_main_frame(*w, url);
  }
  void reload(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::nullopt;
    const gchar* uri = webkit_web_view_get_uri(w->view);
    if (!uri) return std::nullopt;
    return std::string(uri);
  }
  void set_menu(const MenuSpec& menu) override {
    menu_ = menu;
    for (auto& [label, w] : windows_) install_menu(*w);
  }
  std::vector<shell::WorkArea> work_areas() override;

  void show_message_box(const MessageBox& box, std::function<void(MessageAnswer)> done) override;
  kelo::Result<void, std::string> open_with_system(const std::string& uri) override;
  void sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock<std::mutex> lock(mutex);
    (void)woken.wait_for(lock, stop, duration, [] { return false; });
  }
  kelo::Result<void, std::string> notify(const std::string& title, const std::string& body) override;

  BackendEvents* events() const { return events_; }

 private:
  NativeWindow* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  NativeWindow* find(WebKitWebView* view) {
    for (auto& [label, w] : windows_) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  void install_menu(NativeWindow& w);
  GtkWidget* build_menu_item(const MenuEntry& entry);
  void ensure_context();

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

  // WebKit callbacks.
  static void on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self) noexcept;
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer window) noexcept;
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer window) noexcept;
  static void on_destroy(GtkWidget* widget, gpointer window) noexcept;
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer window) noexcept;
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer window) noexcept;
  static void on_menu_activate(GtkMenuItem* item, gpointer self) noexcept;
  static gint on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self) noexcept;

  void report_geometry(NativeWindow& w);
  // Loads `uri` in the main frame as the backend's own navigation.
  static void load_main_frame(NativeWindow& w, const std::string& uri);
  static void approve_main_frame_request(NativeWindow& w, const char* uri);
  static gboolean decide_navigation(NativeWindow& w, WebKitPolicyDecision* decision);
  static gboolean decide_response(NativeWindow& w, WebKitPolicyDecision* decision);
  static void on_navigation_announced(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                      gpointer window) noexcept;
  static gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer window) noexcept;

  BackendEvents* events_ = nullptr;
  std::thread::id loop_thread_;
  GPtr<GMainLoop> loop_;
  std::function<void()> started_;
  GPtr<GApplication> application_;
  shell::ApplicationProfile profile_;
  GPtr<WebKitWebContext> context_;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::optional<MenuSpec> menu_;

  kelo::Result<GPtr<GDBusConnection>, std::string> notification_bus();
  std::mutex notification_bus_mutex_;
  GPtr<GDBusConnection> notification_bus_;
};

// --- Single instance ------------------------------------------------------

shell::NativeBackend::InstanceClaim GtkBackend::claim_single_instance(std::string_view app_id,
                                                                      const std::vector<std::string>& args) {
  std::string id(app_id);
  if (!g_application_id_is_valid(id.c_str())) return {};
  application_ = GPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(application_.get(), "command-line", G_CALLBACK(&GtkBackend::on_command_line), this);
  GErrorPtr error;
  if (!g_application_register(application_.get(), nullptr, error.out())) {
    // No session bus: run as the only instance.
    return {};
  }
  if (!g_application_get_is_remote(application_.get())) return {};
  // Hand this start to the running instance; its handler's status is ours.
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>("kelo-desktop"));
  argv.push_back(nullptr);
  int status = g_application_run(application_.get(), static_cast<int>(argv.size() - 1), argv.data());
  return {false, status};
}

gint GtkBackend::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    if (!g_application_command_line_get_is_remote(cmdline)) return;
    int argc = 0;
    auto argv = GPtr<gchar*>::adopt(g_application_command_line_get_arguments(cmdline, &argc));
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    backend->events_->second_instance(std::move(args), cwd ? cwd : "");
  });
  return 0;
}

// --- Local origin ---------------------------------------------------------

// The navigation gate runs in WebKit's web processes; they are started
// later and load it from this folder.
void set_navigation_gate_directory(WebKitWebContext* context) {
  std::string found;
  auto exe = GCharsPtr::adopt(g_file_read_link("/proc/self/exe", nullptr));
  if (exe.get()) {
    auto dir = GCharsPtr::adopt(g_path_get_dirname(exe.get()));
    auto installed = GCharsPtr::adopt(g_build_filename(dir.get(), KELO_WEB_EXTENSION_RELATIVE_DIR, nullptr));
    if (g_file_test(installed.get(), G_FILE_TEST_IS_DIR)) found = installed.get();
  }
  if (found.empty()) found = KELO_WEB_EXTENSION_BUILD_DIR;
  webkit_web_context_set_web_extensions_directory(context, found.c_str());
}

void GtkBackend::use_profile(const shell::ApplicationProfile& profile) {
  profile_ = profile;
  if (g_application_id_is_valid(profile.identifier.c_str())) {
    // The windows' class names the desktop entry, so the dock groups them.
    g_set_prgname(profile.identifier.c_str());
    gdk_set_program_class(profile.identifier.c_str());
  }
}

void GtkBackend::ensure_context() {
  if (context_) return;
  context_ = GPtr<WebKitWebContext>::adopt(make_web_context(profile_.website_data));
  webkit_web_context_register_uri_scheme(context_.get(), "kelo", &GtkBackend::on_uri_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelo");
  set_navigation_gate_directory(context_.get());
  ask_where_downloads_go(context_.get());
}

void GtkBackend::on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    LocalResponse response = backend->events_->serve_local(uri ? uri : "");
    auto bytes = GPtr<GBytes>::adopt(g_bytes_new(response.body.data(), response.body.size()));
    auto stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto out = GPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(out.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(out.get(), response.content_type.c_str());
    auto headers = GPtr<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    // With headers of its own, WebKit takes the type from them, not from above.
    soup_message_headers_set_content_type(headers.get(), response.content_type.c_str(), nullptr);
    // Served from memory: the HTTP cache keeps no copy of them.
    soup_message_headers_replace(headers.get(), "Cache-Control", "no-store");
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(out.get(), headers.release());  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, out.get());
  });
}

// --- Windows --------------------------------------------------------------

GPtr<GdkPixbuf> pixbuf_of(const shell::RgbaIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  auto bytes = GPtr<GBytes>::adopt(g_bytes_new(icon.pixels.data(), icon.pixels.size()));
  return GPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4)));
}

kelo::Result<void, std::string> GtkBackend::create_window(const NativeWindowSpec& spec) {
  if (windows_.contains(spec.label)) return unexpected(std::string("a window with this label exists"));
  ensure_context();
  auto w = std::make_unique<NativeWindow>();
  w->backend = this;
  w->label = spec.label;

  auto ucm = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto add_script = [&](const std::string& source) {
    if (source.empty()) return;
    auto script = GPtr<WebKitUserScript>::adopt(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
  };
  add_script(spec.page_api_script);
  for (const auto& source : spec.main_frame_scripts) add_script(source);
  add_script(form_submit_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), message_handler_name, nullptr);
  g_signal_connect(ucm.get(), (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                   G_CALLBACK(&GtkBackend::on_script_message), w.get());
  // The navigation announcer lives in a world of its own: pages and frames
  // can neither see nor reach it.
  auto announcer = GPtr<WebKitUserScript>::adopt(webkit_user_script_new_for_world(
      navigation_announcer_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      navigation_world, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm.get(), announcer.get());
  webkit_user_content_manager_register_script_message_handler_in_world(ucm.get(), navigation_handler_name,
                                                                       navigation_world);
  g_signal_connect(ucm.get(), (std::string("script-message-received::") + navigation_handler_name).c_str(),
                   G_CALLBACK(&GtkBackend::on_navigation_announced), w.get());
  NativeWindow* window_record = w.get();
  w->load = std::make_unique<shell::MainFrameLoad>([this, window_record](std::string_view uri) {
    return events_->navigation_requested(window_record->label, std::string(uri));
  });

  // The view keeps the content manager.
  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", ucm.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Every window.open reaches "create", which hands its address out and
  // opens nothing; WebKit's pop-up blocker would drop those without a gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), this);
  g_signal_connect(w->view, "user-message-received", G_CALLBACK(&GtkBackend::on_page_message), w.get());
  answer_script_dialogs(w->view, [this, label = spec.label](shell::ScriptDialogKind kind, std::string_view message,
                                                            std::function<void(bool)> answer) {
    events_->script_dialog(label, kind, message, std::move(answer));
  });
  if (spec.drag_drop_handler) keep_drops_from_view(w->view);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  tag_shell_window(w->window, spec.label);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  if (spec.icon) {
    if (auto icon = pixbuf_of(*spec.icon)) gtk_window_set_icon(window, icon.get());
  }
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  install_menu(*w);

  int width = spec.inner_size ? static_cast<int>(spec.inner_size->width) : 800;
  int height = spec.inner_size ? static_cast<int>(spec.inner_size->height) : 600;
  std::optional<shell::WindowPosition> position;
  bool maximize = false;
  if (spec.restore) {
    if (spec.restore->size) {
      width = spec.restore->size->width;
      height = spec.restore->size->height;
    }
    position = spec.restore->position;
    maximize = spec.restore->maximized;
  }
  w->geometry = shell::NormalGeometryTracker(WindowGeometry{position, shell::WindowSize{width, height}, false});
  gtk_window_set_default_size(window, width, height);
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_inner_size->width);
    hints.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (position) {
    gtk_window_move(window, position->x, position->y);
  } else if (spec.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (maximize) gtk_window_maximize(window);

  g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), w.get());
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), w.get());

  NativeWindow* raw = w.get();
  windows_.emplace(spec.label, std::move(w));
  gtk_widget_show_all(raw->box);
  if (spec.visible) {
    gtk_widget_show_all(raw->window);
  } else {
    gtk_widget_realize(raw->window);
  }
  load_main_frame(*raw, spec.start_url);
  return {};
}

void GtkBackend::install_menu(NativeWindow& w) {
  if (w.menubar) {
    gtk_widget_destroy(w.menubar);
    w.menubar = nullptr;
  }
  if (!menu_) return;
  w.menubar = gtk_menu_bar_new();
  for (const auto& submenu : menu_->submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), build_menu_item(submenu));
  }
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menubar);
}

GtkWidget* GtkBackend::build_menu_item(const MenuEntry& entry) {
  switch (entry.kind) {
    case MenuEntry::Kind::separator:
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::quit: {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "kelo-quit", g_strdup("1"), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), this);
      return item;
    }
    case MenuEntry::Kind::submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      for (const auto& child : entry.children) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(child));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      return item;
    }
    case MenuEntry::Kind::item:
    default: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "kelo-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), this);
      return item;
    }
  }
}

void GtkBackend::on_menu_activate(GtkMenuItem* item, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    if (g_object_get_data(G_OBJECT(item), "kelo-quit")) {
      // The predefined quit item ends the loop by itself.
      backend->quit();
      return;
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelo-id"));
    if (id) backend->events_->menu_activated(id);
  });
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    w->closing = true;
    w->backend->events_->window_event(w->label, WindowEventKind::close_requested);
  });
  return FALSE;  // the close goes ahead
}

void GtkBackend::on_destroy(GtkWidget*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    GtkBackend* backend = w->backend;
    std::string label = w->label;
    backend->events_->window_event(label, WindowEventKind::destroyed);
    backend->windows_.erase(label);  // frees w
  });
}

std::vector<shell::WorkArea> GtkBackend::work_areas() {
  std::vector<shell::WorkArea> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&](GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width > 0 && r.height > 0) areas.push_back({r.x, r.y, r.width, r.height});
  };
  if (primary) add(primary);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) add(monitor);
  }
  return areas;
}

void GtkBackend::report_geometry(NativeWindow& w) {
  if (auto g = w.geometry.geometry()) events_->geometry_changed(w.label, *g);
}

gboolean GtkBackend::on_configure(GtkWidget*, GdkEvent*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (w->closing || !gtk_widget_get_visible(w->window)) return;
    shell::WindowPosition position;
    shell::WindowSize size;
    gtk_window_get_position(GTK_WINDOW(w->window), &position.x, &position.y);
    gtk_window_get_size(GTK_WINDOW(w->window), &size.width, &size.height);
    w->geometry.configured(position, size);
    w->backend->report_geometry(*w);
  });
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return;
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->geometry.maximized_changed(maximized, w->backend->work_areas());
    if (!w->closing) w->backend->report_geometry(*w);
  });
  return FALSE;
}

// --- Navigation -----------------------------------------------------------
//
// What WebKitGTK 2.50 tells, and when (measured; see docs/navigation.md):
// - "decide-policy" NAVIGATION_ACTION comes before anything of a navigation is
//   sent, for frames and the main frame alike, and says which frame asks only
//   for a redirect (its request carries "Sec-Fetch-Dest": "document" for the
//   main frame). Ignoring it sends nothing.
// - The announcer script posts a click's or a form's address just before its
//   decision; the backend's own loads are known beforehand.
// - Everything else the main frame asks for (script location changes, meta
//   refresh, history) reaches the navigation gate in the web process, which
//   stops a request no decision approved before it is sent.
// - "load-changed" and "load-failed" are the main frame's only.
// The inference from these events is shell::MainFrameLoad's; this section
// only translates.

void GtkBackend::load_main_frame(NativeWindow& w, const std::string& uri) {
  w.load->expect(uri);
  webkit_web_view_load_uri(w.view, uri.c_str());
}

void GtkBackend::reload(const std::string& label) {
  auto* w = find(label);
  if (!w) return;
  if (const auto& failed = w->load->failed_url()) {
    load_main_frame(*w, *failed);
    return;
  }
  if (const gchar* uri = webkit_web_view_get_uri(w->view)) w->load->expect(uri);
  webkit_web_view_reload(w->view);
}

// Lets one main-frame request for `uri` through the gate. Sent before the
// decision is answered, so it reaches the web process first.
void GtkBackend::approve_main_frame_request(NativeWindow& w, const char* uri) {
  webkit_web_view_send_message_to_page(w.view, webkit_user_message_new("kelo-approve", g_variant_new_string(uri)),
                                       nullptr, nullptr, nullptr);
}

shell::FrameHint frame_hint(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!dest) return shell::FrameHint::unknown;
  const std::string_view value(dest);
  if (value == "document") return shell::FrameHint::main_frame;
  if (value == "iframe" || value == "frame") return shell::FrameHint::subframe;
  return shell::FrameHint::unknown;
}

gboolean GtkBackend::decide_navigation(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  w.downloads.navigation_decided(uri, webkit_navigation_action_is_user_gesture(action) != 0);
  using Decision = shell::MainFrameLoad::Decision;
  switch (w.load->decided(uri, frame_hint(request), webkit_navigation_action_is_redirect(action) != 0)) {
    case Decision::refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Decision::allow_main_frame:
      approve_main_frame_request(w, uri);
      return FALSE;
    case Decision::allow_unjudged:
      return FALSE;
  }
  return FALSE;
}

gboolean GtkBackend::decide_response(NativeWindow& w, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    if (!refuse_frame_download(w.downloads, w.view, response_decision)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  if (w.load->response(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // No window of any kind opens; the hook decides where the address goes.
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        if (uri) backend->events_->new_window_requested(w->label, uri);
        return;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        handled = decide_navigation(*w, decision);
        return;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        handled = decide_response(*w, decision);
        return;
    }
  });
  return handled;
}

void GtkBackend::on_navigation_announced(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    auto text = GCharsPtr::adopt(jsc_value_to_string(value));
    auto message = nlohmann::json::parse(to_string(text), nullptr, false);
    if (!message.is_object() || !message["url"].is_string()) return;
    const bool form = message.value("form", false);
    w->load->expect(message["url"].get<std::string>(),
                    form ? shell::ExpectedAs::form_action : shell::ExpectedAs::exact);
  });
}

gboolean GtkBackend::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    if (std::string_view(webkit_user_message_get_name(message)) != "kelo-blocked") return;
    handled = TRUE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
    const gchar* uri = nullptr;
    const gchar* referrer = nullptr;
    g_variant_get(parameters, "(&s&s)", &uri, &referrer);
    // The gate stopped a main-frame request no decision approved. When the
    // hook allows it after all, the backend asks for it again as its own,
    // with the referrer the page gave it.
    if (!w->load->blocked(uri)) return;
    GPtr<WebKitURIRequest> request = GPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(uri));
    if (*referrer)
      soup_message_headers_replace(webkit_uri_request_get_http_headers(request.get()), "Referer", referrer);
    webkit_web_view_load_request(w->view, request.get());
  });
  return handled;
}

GtkWidget* GtkBackend::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && *uri) backend->events_->new_window_requested(w->label, uri);
  });
  return nullptr;  // nothing opens
}

// Back to the page a refused document replaced, as the backend's own navigation.
void go_back_as_own(NativeWindow& w) {
  WebKitBackForwardListItem* back =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(w.view));
  if (!back) return;
  if (const gchar* uri = webkit_back_forward_list_item_get_uri(back)) w.load->expect(uri);
  webkit_web_view_go_back(w.view);
}

int main_resource_status(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    const std::string_view view_uri = uri ? uri : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        if (auto started = w->load->started()) {
          backend->events_->page_load(w->label, *started, PageLoadPhase::started);
        }
        return;
      case WEBKIT_LOAD_REDIRECTED:
        if (!w->load->redirected(view_uri)) webkit_web_view_stop_loading(view);
        return;
      case WEBKIT_LOAD_COMMITTED:
        if (w->load->committed(view_uri)) go_back_as_own(*w);
        return;
      case WEBKIT_LOAD_FINISHED: {
        // A cancelled load may finish after the load that replaced it began.
        auto report = w->load->finished(view_uri, main_resource_status(view), webkit_web_view_is_loading(view) != 0);
        if (report.finished_url) backend->events_->page_load(w->label, *report.finished_url, PageLoadPhase::finished);
        backend->events_->navigation_completed(w->label, report.outcome);
        return;
      }
    }
  });
}

shell::LoadError load_error_of(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return shell::LoadError::cancelled;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    if (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
      return shell::LoadError::interrupted;
    }
    if (error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) return shell::LoadError::cannot_show;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return shell::LoadError::connection_refused;
      case G_IO_ERROR_TIMED_OUT:
        return shell::LoadError::timed_out;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return shell::LoadError::connection_closed;
      default:
        return shell::LoadError::other;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return shell::LoadError::host_not_found;
  if (error->domain == G_TLS_ERROR) return shell::LoadError::tls;
  return shell::LoadError::other;
}

gboolean GtkBackend::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    // A request the gate stopped fails on the address it was moved to.
    const bool stopped_by_gate = uri && g_str_has_prefix(uri, "kelo-blocked:");
    w->load->failed(uri ? uri : "", stopped_by_gate ? shell::LoadError::cancelled : load_error_of(error));
  });
  return TRUE;  // no WebKit error page
}

// --- Page calls -----------------------------------------------------------

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    GtkBackend* backend = w->backend;
    std::string message;
    if (jsc_value_is_string(value)) {
      // Each UTF-16 unit is at least one byte of UTF-8: a string with too many
      // units is refused before it is copied out of the page.
      GPtr<JSCValue> measure = GPtr<JSCValue>::adopt(
          jsc_context_evaluate(jsc_value_get_context(value), "(function (text) { return text.length; })", -1));
      GPtr<JSCValue> length;
      if (measure && jsc_value_is_function(measure.get())) {
        length = GPtr<JSCValue>::adopt(jsc_value_function_call(measure.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
      }
      if (length && jsc_value_is_number(length.get()) &&
          jsc_value_to_double(length.get()) > static_cast<double>(shell::max_page_message_bytes)) {
        webkit_script_message_reply_return_error_message(reply, std::string(shell::page_message_too_large).c_str());
        return;
      }
      auto text = GCharsPtr::adopt(jsc_value_to_string(value));
      message = to_string(text);
    }
    const gchar* uri = webkit_web_view_get_uri(w->view);
    auto pending = std::make_shared<PendingScriptReply>(reply, jsc_value_get_context(value));
    backend->events_->page_message(
        w->label, uri ? uri : "", message,
        [pending](kelo::Result<std::string, std::string> answer) { pending->answer(answer); });
  });
  return TRUE;
}

// --- Dialogs, opener, notifications ----------------------------------------

struct DialogState {
  MessageBox box;
  std::function<void(MessageAnswer)> done;
};

void GtkBackend::show_message_box(const MessageBox& box, std::function<void(MessageAnswer)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (box.kind == shell::MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (box.kind == shell::MessageKind::error) type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                             box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  using Kind = shell::MessageButtons::Kind;
  switch (box.buttons.kind) {
    case Kind::ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      break;
    case Kind::ok_cancel:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
    case Kind::yes_no:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
      break;
    case Kind::ok_custom:
      gtk_dialog_add_button(GTK_DIALOG(dialog), box.buttons.ok_label.c_str(), GTK_RESPONSE_OK);
      break;
    case Kind::ok_cancel_custom:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), box.buttons.cancel_label.c_str(), GTK_RESPONSE_CANCEL,
                             box.buttons.ok_label.c_str(), GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  box.buttons.kind == Kind::yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  auto* state = new DialogState{box, std::move(done)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) noexcept {
        shell::run_guarded([&] {
          auto* s = static_cast<DialogState*>(data);
          MessageAnswer answer;
          const auto kind = s->box.buttons.kind;
          const bool custom = kind == Kind::ok_custom || kind == Kind::ok_cancel_custom;
          switch (response) {
            case GTK_RESPONSE_OK:
              answer = custom ? MessageAnswer{MessageAnswer::Kind::custom, s->box.buttons.ok_label}
                              : MessageAnswer{MessageAnswer::Kind::ok, {}};
              break;
            case GTK_RESPONSE_CANCEL:
              answer = custom ? MessageAnswer{MessageAnswer::Kind::custom, s->box.buttons.cancel_label}
                              : MessageAnswer{MessageAnswer::Kind::cancel, {}};
              break;
            case GTK_RESPONSE_YES:
              answer = {MessageAnswer::Kind::yes, {}};
              break;
            case GTK_RESPONSE_NO:
              answer = {MessageAnswer::Kind::no, {}};
              break;
            default:
              answer = {MessageAnswer::Kind::closed, {}};
              break;
          }
          auto finish = std::move(s->done);
          s->done = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (finish) finish(answer);
        });
      }),
      state, +[](gpointer data, GClosure*) { delete static_cast<DialogState*>(data); }, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

kelo::Result<void, std::string> GtkBackend::open_with_system(const std::string& uri) {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return unexpected(error.message());
  }
  return {};
}

// A connection of the notifications' own. The process-wide session bus
// connection ends the process when the bus drops it (for example after an
// oversized message); losing this one only fails the notification.
kelo::Result<GPtr<GDBusConnection>, std::string> GtkBackend::notification_bus() {
  std::lock_guard<std::mutex> lock(notification_bus_mutex_);
  if (notification_bus_ && !g_dbus_connection_is_closed(notification_bus_.get())) return notification_bus_;
  GErrorPtr error;
  auto address = GCharsPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address.get()) return unexpected(error.message());
  auto bus = GPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return unexpected(error.message());
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  notification_bus_ = bus;
  return bus;
}

kelo::Result<void, std::string> GtkBackend::notify(const std::string& title, const std::string& body) {
  auto bus = notification_bus();
  if (!bus) return unexpected(bus.error());
  // D-Bus strings must be UTF-8.
  auto valid_title = GCharsPtr::adopt(g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size())));
  auto valid_body = GCharsPtr::adopt(g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size())));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GErrorPtr error;
  auto reply = GPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Kelo", 0u, "", valid_title.get(), valid_body.get(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return unexpected(error.message());
  return {};
}

}  // namespace

kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> make_gtk_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open a display"));
  return std::unique_ptr<shell::NativeBackend>(std::make_unique<GtkBackend>());
}

}  // namespace kelo::gtk
