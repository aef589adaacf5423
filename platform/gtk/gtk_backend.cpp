#include "platform/gtk/gtk_backend.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"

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
// Navigation actions remembered between two main-frame load starts.
constexpr std::size_t max_decided = 16;

// Web error statuses reported for failed main-frame loads.
constexpr int status_unknown = 0;
constexpr int status_certificate = 5;
constexpr int status_timeout = 7;
constexpr int status_connection_aborted = 9;
constexpr int status_cannot_connect = 12;
constexpr int status_host_not_found = 13;
constexpr int status_cancelled = 14;
constexpr int status_http_error = 17;

class GtkBackend;

struct NativeWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  bool has_navigation_policy = true;
  // State of the current main-frame load.
  std::optional<int> failure;  // web error status once load-failed fired
  bool refused = false;        // the current load was refused by the navigation hook
  // Addresses of navigation actions decided since the last main-frame load
  // started, newest last. At "load-changed" STARTED the view still reports
  // the old page's address for link clicks and script navigations; the
  // newest decided address is the one the main frame is starting.
  struct Decided {
    std::string uri;
    bool redirect = false;
  };
  std::deque<Decided> decided;
  std::string judged;  // address the navigation hook allowed for the current load
  // The address of the last main-frame load when it failed. WebKit shows no
  // error page here, so a reload would reload the page before it; a user who
  // reloads after a failure means to try that address again.
  std::string failed_uri;
  bool maximized = false;
  bool closing = false;
};

class GtkBackend final : public shell::NativeBackend {
 public:
  GtkBackend() : loop_thread_(std::this_thread::get_id()) {}
  ~GtkBackend() override {
    if (loop_) g_main_loop_unref(loop_);
  }

  void attach(BackendEvents* events) override { events_ = events; }

  void wake() override { g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr); }

  bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  InstanceClaim claim_single_instance(std::string_view app_id, const std::vector<std::string>& args) override;

  void run(std::function<void()> on_started) override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    started_ = std::move(on_started);
    g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_start, this, nullptr);
    g_main_loop_run(loop_);
    // Let pending main-loop work (window teardown) settle before returning.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  void quit() override {
    if (loop_) g_main_loop_quit(loop_);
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
    if (auto* w = find(label)) webkit_web_view_load_uri(w->view, url.c_str());
  }
  void reload(const std::string& label) override {
    auto* w = find(label);
    if (!w) return;
    if (!w->failed_uri.empty()) {
      webkit_web_view_load_uri(w->view, w->failed_uri.c_str());
    } else {
      webkit_web_view_reload(w->view);
    }
  }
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

  void show_message_box(const MessageBox& box, std::function<void(MessageAnswer)> done) override;
  kelo::Result<void, std::string> open_with_system(const std::string& uri) override;
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  kelo::Result<void, std::string> notify(const std::string& title, const std::string& body) override;

  BackendEvents* events() const { return events_; }
  void start_automation(int in_fd, int out_fd);
  void automation_request(int out_fd, const std::string& line);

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
  // Asks the navigation hook about a main-frame address; false stops the load.
  bool allow_main_frame(NativeWindow& w, const char* uri);

  BackendEvents* events_ = nullptr;
  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;
  std::function<void()> started_;
  GObjectPtr<GApplication> application_;
  WebKitWebContext* context_ = nullptr;  // owned by WebKit (the default context)
  std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
  std::optional<MenuSpec> menu_;
};

// --- Single instance ------------------------------------------------------

shell::NativeBackend::InstanceClaim GtkBackend::claim_single_instance(std::string_view app_id,
                                                                      const std::vector<std::string>& args) {
  std::string id(app_id);
  if (!g_application_id_is_valid(id.c_str())) return {};
  application_ = GObjectPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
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
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    backend->events_->second_instance(std::move(args), cwd ? cwd : "");
  });
  return 0;
}

// --- Local origin ---------------------------------------------------------

void GtkBackend::ensure_context() {
  if (context_) return;
  context_ = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context_, "kelo", &GtkBackend::on_uri_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelo");
  // Local pages get no WebKit cache of their own resources between runs.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void GtkBackend::on_uri_scheme(WebKitURISchemeRequest* request, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    LocalResponse response = backend->events_->serve_local(uri ? uri : "");
    auto* bytes = g_bytes_new(response.body.data(), response.body.size());
    GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* out =
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(out, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own, WebKit takes the type from them, not from above.
    soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, out);
    g_object_unref(out);
  });
}

// --- Windows --------------------------------------------------------------

GdkPixbuf* pixbuf_of(const shell::RgbaIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

kelo::Result<void, std::string> GtkBackend::create_window(const NativeWindowSpec& spec) {
  if (windows_.contains(spec.label)) return unexpected(std::string("a window with this label exists"));
  ensure_context();
  auto w = std::make_unique<NativeWindow>();
  w->backend = this;
  w->label = spec.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source) {
    if (source.empty()) return;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  add_script(spec.page_api_script);
  for (const auto& source : spec.main_frame_scripts) add_script(source);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, message_handler_name, nullptr);
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                   G_CALLBACK(&GtkBackend::on_script_message), w.get());

  // Views after the first share its web process: one process for the
  // program instead of one per window, and a later window's page starts in
  // a process that is already running. A related view takes the first
  // view's web context; its content manager and settings stay its own
  // (webkit_web_view_new_with_related_view would share those too).
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  w->view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (g_str_has_prefix(spec.start_url.c_str(), "kelo:")) {
    // The local pages are small static documents: painted without GPU
    // compositing they look the same and cost no compositor, GL context and
    // buffers of their own, which a hidden connection screen keeps for the
    // whole run.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), this);
  // Loading before the window is built starts the first view's web process
  // (a slow, synchronous spawn) sooner; its events arrive from the loop,
  // once the window is in place.
  webkit_web_view_load_uri(w->view, spec.start_url.c_str());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  if (spec.icon) {
    if (GdkPixbuf* icon = pixbuf_of(*spec.icon)) {
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
  }
  w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), w->box);
  gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  install_menu(*w);

  int width = spec.inner_size ? static_cast<int>(spec.inner_size->width) : 800;
  int height = spec.inner_size ? static_cast<int>(spec.inner_size->height) : 600;
  std::optional<std::pair<int, int>> position;
  bool maximize = false;
  if (spec.restore) {
    if (spec.restore->width > 0 && spec.restore->height > 0) {
      width = spec.restore->width;
      height = spec.restore->height;
    }
    if (spec.restore->x != INT32_MIN) position = std::make_pair(spec.restore->x, spec.restore->y);
    maximize = spec.restore->maximized;
  }
  gtk_window_set_default_size(window, width, height);
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec.min_inner_size->width);
    hints.min_height = static_cast<int>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (position) {
    gtk_window_move(window, position->first, position->second);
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

void GtkBackend::report_geometry(NativeWindow& w) {
  WindowGeometry g;
  gtk_window_get_position(GTK_WINDOW(w.window), &g.x, &g.y);
  gtk_window_get_size(GTK_WINDOW(w.window), &g.width, &g.height);
  g.maximized = w.maximized;
  events_->geometry_changed(w.label, g);
}

gboolean GtkBackend::on_configure(GtkWidget*, GdkEvent*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (!w->closing && gtk_widget_get_visible(w->window)) w->backend->report_geometry(*w);
  });
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (!w->closing) w->backend->report_geometry(*w);
  });
  return FALSE;
}

// --- Navigation -----------------------------------------------------------

// Two addresses of the same document: equal up to the fragment, which a
// request never carries.
bool same_document_address(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) { return s.substr(0, s.find('#')); };
  return strip(a) == strip(b);
}

bool GtkBackend::allow_main_frame(NativeWindow& w, const char* uri) {
  if (!uri || !*uri) return false;
  return events_->navigation_requested(w.label, uri);
}

gboolean GtkBackend::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  gboolean handled = FALSE;
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // No window of any kind opens; the hook decides where the address goes.
      webkit_policy_decision_ignore(decision);
      handled = TRUE;
      if (uri) backend->events_->new_window_requested(w->label, uri);
      return;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Frames and the main frame alike come here, and nothing tells them
      // apart; the main frame's address is judged when its load starts.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // An about: page commits before its start is reported, too late to be
      // stopped. Frames load about:blank and about:srcdoc on their own, never
      // on a user's click; a click to an about: page is refused here.
      if (uri && g_str_has_prefix(uri, "about:") && webkit_navigation_action_is_user_gesture(action)) {
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
        return;
      }
      w->decided.push_back({uri ? uri : "", webkit_navigation_action_is_redirect(action) != 0});
      if (w->decided.size() > max_decided) w->decided.pop_front();
      return;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return;
      // The last gate before anything of the load is shown, and the one place
      // that names the main frame's address for certain: a load judged on
      // another address is judged again here.
      const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      if (!w->refused && uri && !same_document_address(uri, w->judged)) {
        if (backend->allow_main_frame(*w, uri)) {
          w->judged = uri;
        } else {
          w->refused = true;
        }
      }
      if (w->refused) {
        webkit_policy_decision_ignore(decision);
        handled = TRUE;
      }
    }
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

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
      case WEBKIT_LOAD_REDIRECTED: {
        if (event == WEBKIT_LOAD_STARTED) {
          w->refused = false;
          w->judged.clear();
        }
        if (w->refused) return;
        // The address being loaded: the newest decided navigation (a redirect
        // is decided again, as a redirect, before REDIRECTED), else what the
        // view reports (a load with no decision of its own).
        std::string target = uri ? uri : "";
        const bool redirected = event == WEBKIT_LOAD_REDIRECTED;
        for (auto it = w->decided.rbegin(); it != w->decided.rend(); ++it) {
          if (it->redirect == redirected) {
            target = it->uri;
            break;
          }
        }
        w->decided.clear();
        if (!backend->allow_main_frame(*w, target.c_str())) {
          // By now the network process may already have looked the host up,
          // connected and sent the request; stopping here keeps its answer
          // from being read into the page and from being shown.
          w->refused = true;
          webkit_web_view_stop_loading(view);
          return;
        }
        w->judged = target;
        if (event == WEBKIT_LOAD_STARTED) {
          backend->events_->page_load(w->label, target, PageLoadPhase::started);
        }
        return;
      }
      case WEBKIT_LOAD_COMMITTED:
        // A refused load that committed anyway (an about: page, which commits
        // before its start is reported): return to the page it replaced.
        if (w->refused && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        return;
      case WEBKIT_LOAD_FINISHED: {
        bool success = true;
        int status = 0;
        if (w->failure) {
          success = false;
          status = *w->failure;
        } else if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
          WebKitURIResponse* response = webkit_web_resource_get_response(resource);
          const guint code = response ? webkit_uri_response_get_status_code(response) : 0;
          // An error page from the server is a failed navigation, as a user sees it.
          if (code >= 400) {
            success = false;
            status = status_http_error;
          }
        }
        if (success) {
          w->failed_uri.clear();
        } else if (status != status_cancelled && !w->judged.empty()) {
          w->failed_uri = w->judged;
        }
        w->failure.reset();
        const bool was_refused = w->refused;
        w->refused = false;
        if (uri && !was_refused) backend->events_->page_load(w->label, uri, PageLoadPhase::finished);
        // A cancelled load may finish after the load that replaced it began.
        backend->events_->navigation_completed(w->label, success, status, webkit_web_view_is_loading(view) != 0);
        return;
      }
    }
  });
}

int status_of_error(const GError* error, bool refused) {
  if (refused) return status_cancelled;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return status_cancelled;
  }
  if (error->domain == WEBKIT_POLICY_ERROR &&
      (error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ||
       error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    return status_cancelled;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return status_cannot_connect;
      case G_IO_ERROR_TIMED_OUT:
        return status_timeout;
      case G_IO_ERROR_CONNECTION_CLOSED:
        return status_connection_aborted;
      default:
        return status_unknown;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return status_host_not_found;
  if (error->domain == G_TLS_ERROR) return status_certificate;
  return status_unknown;
}

gboolean GtkBackend::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer self) noexcept {
  auto* backend = static_cast<GtkBackend*>(self);
  shell::run_guarded([&] {
    NativeWindow* w = backend->find(view);
    if (!w) return;
    const bool unknown_scheme =
        error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI;
    if (unknown_scheme && !w->refused && uri) {
      // A main-frame address WebKit cannot show (mailto:, tel:, ...): the
      // navigation hook decides where it goes; the page stays.
      (void)backend->allow_main_frame(*w, uri);
    }
    w->failure = status_of_error(error, w->refused);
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
      GString_ text(jsc_value_to_string(value));
      message = text.str();
    }
    const gchar* uri = webkit_web_view_get_uri(w->view);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    backend->events_->page_message(w->label, uri ? uri : "", message,
                                   [reply, context](kelo::Result<std::string, std::string> answer) {
                                     if (answer) {
                                       JSCValue* result = jsc_value_new_from_json(context, answer.value().c_str());
                                       if (!result) result = jsc_value_new_null(context);
                                       webkit_script_message_reply_return_value(reply, result);
                                       g_object_unref(result);
                                     } else {
                                       webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
                                     }
                                     webkit_script_message_reply_unref(reply);
                                     g_object_unref(context);
                                   });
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

kelo::Result<void, std::string> GtkBackend::notify(const std::string& title, const std::string& body) {
  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return unexpected(error.message());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", g_variant_new("(susssasa{sv}i)", "Kelo", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
  if (!reply) return unexpected(error.message());
  g_variant_unref(reply);
  return {};
}

// --- Test automation -------------------------------------------------------

struct Automation {
  GtkBackend* backend;
  int out_fd;
  std::string buffer;
};

void write_answer(int fd, const nlohmann::json& answer) {
  std::string line = answer.dump() + "\n";
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void GtkBackend::start_automation(int in_fd, int out_fd) {
  auto* automation = new Automation{this, out_fd, {}};
  GIOChannel* channel = g_io_channel_unix_new(in_fd);
  g_io_add_watch(
      channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](GIOChannel* source, GIOCondition condition, gpointer data) noexcept -> gboolean {
        auto* a = static_cast<Automation*>(data);
        if (!(condition & G_IO_IN)) return G_SOURCE_REMOVE;
        char chunk[4096];
        const ssize_t n = ::read(g_io_channel_unix_get_fd(source), chunk, sizeof chunk);
        if (n <= 0) return G_SOURCE_REMOVE;
        a->buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = a->buffer.find('\n')) != std::string::npos) {
          std::string line = a->buffer.substr(0, end);
          a->buffer.erase(0, end + 1);
          shell::run_guarded([&] { a->backend->automation_request(a->out_fd, line); });
        }
        return G_SOURCE_CONTINUE;
      },
      automation);
  g_io_channel_unref(channel);
}

void GtkBackend::automation_request(int out_fd, const std::string& line) {
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  nlohmann::json answer = {{"id", request.value("id", 0)}};
  auto fail = [&](const char* error) {
    answer["ok"] = false;
    answer["error"] = error;
    write_answer(out_fd, answer);
  };
  auto succeed = [&](nlohmann::json value) {
    answer["ok"] = true;
    if (!value.is_null()) answer["value"] = std::move(value);
    write_answer(out_fd, answer);
  };
  const std::string op = request.value("op", "");
  if (op == "windows") {
    nlohmann::json list = nlohmann::json::array();
    for (auto& [label, w] : windows_) {
      int x = 0, y = 0, width = 0, height = 0;
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
      const gchar* uri = webkit_web_view_get_uri(w->view);
      const gchar* title = gtk_window_get_title(GTK_WINDOW(w->window));
      GdkWindow* gdk = gtk_widget_get_window(w->window);
      const bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
      list.push_back({{"label", label},
                      {"title", title ? title : ""},
                      {"visible", gtk_widget_get_visible(w->window) != 0},
                      {"active", gtk_window_is_active(GTK_WINDOW(w->window)) != 0},
                      {"minimized", iconified},
                      {"x", x},
                      {"y", y},
                      {"width", width},
                      {"height", height},
                      {"view_width", gtk_widget_get_allocated_width(GTK_WIDGET(w->view))},
                      {"view_height", gtk_widget_get_allocated_height(GTK_WIDGET(w->view))},
                      {"url", uri ? uri : ""}});
    }
    return succeed(list);
  }
  if (op == "dialogs") {
    // The open message boxes: title, text and button labels, as the user reads them.
    nlohmann::json list = nlohmann::json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
      GtkWidget* dialog = GTK_WIDGET(it->data);
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      nlohmann::json buttons = nlohmann::json::array();
      std::function<void(GtkWidget*)> collect = [&](GtkWidget* widget) {
        if (GTK_IS_BUTTON(widget)) {
          const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
          buttons.push_back(label ? label : "");
          return;
        }
        if (!GTK_IS_CONTAINER(widget)) return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next) collect(GTK_WIDGET(child->data));
        g_list_free(children);
      };
      collect(dialog);
      const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
      list.push_back({{"title", title ? title : ""}, {"text", text ? text : ""}, {"buttons", buttons}});
      g_free(text);
    }
    g_list_free(toplevels);
    return succeed(list);
  }
  if (op == "window") {
    // Acts on a window as a window manager or the user would.
    NativeWindow* w = find(request.value("label", ""));
    if (!w) {
      return fail("no such window");
    }
    GtkWindow* window = GTK_WINDOW(w->window);
    const std::string action = request.value("action", "");
    if (action == "maximize") {
      gtk_window_maximize(window);
    } else if (action == "unmaximize") {
      gtk_window_unmaximize(window);
    } else if (action == "minimize") {
      gtk_window_iconify(window);
    } else if (action == "move") {
      gtk_window_move(window, request.value("x", 0), request.value("y", 0));
    } else if (action == "resize") {
      gtk_window_resize(window, request.value("width", 1), request.value("height", 1));
    } else if (action == "close") {
      gtk_window_close(window);  // the same delete event a window manager sends
    } else {
      return fail("unknown action");
    }
    return succeed(nullptr);
  }
  if (op == "menu") {
    // The menu bar of a window as the user sees it: labels with their access keys.
    NativeWindow* w = find(request.value("label", ""));
    if (!w || !w->menubar) {
      return fail("no menu bar");
    }
    std::function<nlohmann::json(GtkWidget*)> describe = [&](GtkWidget* shell_widget) {
      nlohmann::json items = nlohmann::json::array();
      GList* children = gtk_container_get_children(GTK_CONTAINER(shell_widget));
      for (GList* it = children; it; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        nlohmann::json entry;
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
          entry["separator"] = true;
        } else {
          const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
          entry["label"] = label ? label : "";
          entry["mnemonic"] = gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item)) != 0;
          if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) entry["items"] = describe(sub);
        }
        items.push_back(entry);
      }
      g_list_free(children);
      return items;
    };
    return succeed(describe(w->menubar));
  }
  if (op == "eval") {
    NativeWindow* w = find(request.value("label", ""));
    if (!w) {
      return fail("no such window");
    }
    const std::string js = request.value("js", "");
    struct Pending {
      int fd;
      nlohmann::json answer;
    };
    auto* pending = new Pending{out_fd, answer};
    // The script is a function body; a promise it returns is awaited.
    webkit_web_view_call_async_javascript_function(
        w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) noexcept {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          if (!value) {
            p->answer["ok"] = false;
            p->answer["error"] = error ? error->message : "evaluation failed";
            if (error) g_error_free(error);
          } else {
            p->answer["ok"] = true;
            gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            p->answer["value"] = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
            g_free(json);
            g_object_unref(value);
          }
          write_answer(p->fd, p->answer);
        },
        pending);
    return;
  }
  fail("unknown op");
}

}  // namespace

void start_automation(shell::NativeBackend& backend, int in_fd, int out_fd) {
  if (auto* gtk = dynamic_cast<GtkBackend*>(&backend)) gtk->start_automation(in_fd, out_fd);
}

kelo::Result<std::unique_ptr<shell::NativeBackend>, std::string> make_gtk_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open a display"));
  return std::unique_ptr<shell::NativeBackend>(std::make_unique<GtkBackend>());
}

}  // namespace kelo::gtk
