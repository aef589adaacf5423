#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <wayland-client.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/fatal.h"
#include "platform/core/local_origin.h"
#include "platform/core/window_state.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"
#include "platform/gtk/native_window_tag.h"
#include "platform/gtk/web_host.h"
#include "platform/url/url.h"

namespace kelo::gtk {

using shell::MenuEntry;
using shell::NativeWindowSpec;
using shell::WindowEventKind;
using shell::WindowGeometry;

namespace {

constexpr const char* message_handler_name = "kelo";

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

}  // namespace

kelo::Result<void, std::string> GtkBackend::create_window(const NativeWindowSpec& spec) {
  if (windows_.contains(spec.label)) return unexpected(std::string("a window with this label exists"));
  ensure_context();
  auto w = std::make_unique<NativeWindow>(*this, spec.label, profile_.service_host, *events_);

  // The view readied while the first window loaded, its web process already
  // running, if there is one; its content manager is filled in as a new one.
  GPtr<WebKitWebView> spare = std::move(spare_view_);
  // Only once its empty document is in: that load's own events, arriving
  // after the window took the view over, would count as the window's.
  if (spare && webkit_web_view_is_loading(spare.get())) spare = {};
  auto ucm = spare ? GPtr<WebKitUserContentManager>::retain(webkit_web_view_get_user_content_manager(spare.get()))
                   : new_content_manager();
  auto add_script = [&](const std::string& source) {
    if (source.empty()) return;
    auto script = GPtr<WebKitUserScript>::adopt(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
  };
  add_script(spec.page_api_script);
  for (const auto& source : spec.main_frame_scripts) add_script(source);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), message_handler_name, nullptr);
  w->handlers.emplace_back(ucm.get(),
                           (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                           G_CALLBACK(&GtkBackend::on_script_message), w.get());
  watch_user_input(*w, ucm.get());
  if (spare) {
    // The window's own handler hears the module from now on.
    spare_handler_.disconnect();
    // The spare view's empty document: the engine names it again when the
    // first load fails, which is no load's address.
    if (const gchar* shown = webkit_web_view_get_uri(spare.get())) w->rules.load().showing(shown);
  }

  // Each view runs in a web process of its own: a page that hangs, crashes
  // or is killed leaves the other window painting and answering. The view
  // keeps the content manager.
  w->view = spare ? spare.get() : new_view(ucm.get());
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Every window.open reaches "create", which opens nothing and hands its
  // address out as the pop-up rule allows (popups.cpp); WebKit's own pop-up
  // blocker would drop every one without a gesture, the page's own too.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (const auto start = url::parse(spec.start_url); start && shell::is_local_url(start.value())) {
    // The local pages are small static documents: painted without GPU
    // compositing they look the same and keep no compositor, GL context and
    // buffers, which a hidden connection screen would hold for the whole run.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto& handlers = w->handlers;
  handlers.emplace_back(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());
  handlers.emplace_back(w->view, "create", G_CALLBACK(&GtkBackend::on_create), w.get());
  handlers.emplace_back(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w.get());
  handlers.emplace_back(w->view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri_changed), w.get());
  handlers.emplace_back(w->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), w.get());
  handlers.emplace_back(w->view, "user-message-received", G_CALLBACK(&GtkBackend::on_module_message), w.get());
  handlers.push_back(
      answer_script_dialogs(w->view, [this, label = spec.label](shell::ScriptDialogKind kind, std::string_view message,
                                                                std::function<void(bool)> answer) {
        events_->script_dialog(label, kind, message, std::move(answer));
      }));
  answer_choosers(w->view);
  watch_print_requests(*w);
  if (spec.drag_drop_handler) keep_drops_from_view(w->view);
  watch_web_process(*w);
  // Loading before the window is built starts the first view's web process
  // (a slow spawn) sooner, while the window, menu and realize are made. The
  // record is in place first, so the view's events find their window.
  NativeWindow* raw = w.get();
  windows_.emplace(spec.label, std::move(w));
  load_main_frame(*raw, spec.start_url);

  raw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  tag_shell_window(raw->window, spec.label);
  GtkWindow* window = GTK_WINDOW(raw->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, spec.decorated ? TRUE : FALSE);
  if (spec.icon) {
    if (auto icon = pixbuf_of(*spec.icon)) gtk_window_set_icon(window, icon.get());
  }
  raw->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(raw->window), raw->box);
  gtk_box_pack_end(GTK_BOX(raw->box), GTK_WIDGET(raw->view), TRUE, TRUE, 0);
  install_menu(*raw);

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
  if (!places_windows()) position.reset();  // the compositor places it
  raw->geometry = shell::NormalGeometryTracker(WindowGeometry{position, shell::WindowSize{width, height}, false});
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

  raw->handlers.emplace_back(raw->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), raw);
  raw->handlers.emplace_back(raw->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), raw);
  raw->handlers.emplace_back(raw->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), raw);
  raw->handlers.emplace_back(raw->window, "map-event", G_CALLBACK(&GtkBackend::on_configure), raw);
  raw->handlers.emplace_back(raw->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), raw);

  gtk_widget_show_all(raw->box);
  if (spec.visible) {
    gtk_widget_show_all(raw->window);
  } else {
    gtk_widget_realize(raw->window);
  }
  if (!spare_readied_) ready_spare_view();
  return {};
}

// A web process takes a while to start, and the next window's page waits
// for it: the first window's start readies a view for the next one, so that
// its process starts beside the first one's. An empty document starts it
// and leaves no history entry behind for the page that replaces it.
void GtkBackend::ready_spare_view() {
  spare_readied_ = true;
  auto ucm = new_content_manager();
  spare_view_ = GPtr<WebKitWebView>::retain(new_view(ucm.get()));
  spare_handler_ =
      SignalConnection(spare_view_.get(), "user-message-received", G_CALLBACK(&GtkBackend::on_spare_message), this);
  webkit_web_view_load_html(spare_view_.get(), "", nullptr);
}

// Every view starts behind the content filter, until the web module says
// it watches the view's page.
GPtr<WebKitUserContentManager> GtkBackend::new_content_manager() {
  auto ucm = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (navigation_filter_) webkit_user_content_manager_add_filter(ucm.get(), navigation_filter_.get());
  return ucm;
}

// A view, floating, of the program's web context. Whoever takes it listens
// to the module from the start: a spare view's page is made before any
// window takes the view over.
WebKitWebView* GtkBackend::new_view(WebKitUserContentManager* ucm) {
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", ucm, nullptr));
}

void GtkBackend::install_menu(NativeWindow& w) {
  if (w.menubar) {
    gtk_widget_destroy(w.menubar);
    w.menubar = nullptr;
  }
  w.menu_handlers.clear();
  if (!menu_) return;
  w.menubar = gtk_menu_bar_new();
  for (const auto& submenu : menu_->submenus) {
    gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), build_menu_item(submenu, w.menu_handlers));
  }
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(w.menubar);
}

GtkWidget* GtkBackend::build_menu_item(const MenuEntry& entry, std::vector<SignalConnection>& handlers) {
  switch (entry.kind) {
    case MenuEntry::Kind::separator:
      return gtk_separator_menu_item_new();
    case MenuEntry::Kind::quit: {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "kelo-quit", g_strdup("1"), g_free);
      handlers.emplace_back(item, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), this);
      return item;
    }
    case MenuEntry::Kind::submenu: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      for (const auto& child : entry.children) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_menu_item(child, handlers));
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      return item;
    }
    case MenuEntry::Kind::item:
    default: {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_object_set_data_full(G_OBJECT(item), "kelo-id", g_strdup(entry.id.c_str()), g_free);
      handlers.emplace_back(item, "activate", G_CALLBACK(&GtkBackend::on_menu_activate), this);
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
    page_dialogs_record().window_gone(label);
    // Frees w, its handlers first: nothing the view or the window still
    // emits while GTK takes them down reaches it.
    backend->windows_.erase(label);
  });
}

namespace {

// A Wayland output being asked for its place and mode.
struct Output {
  wl_output* proxy = nullptr;
  shell::OutputMode described;
};

void on_output_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                        const char*, int32_t) noexcept {
  static_cast<Output*>(data)->described.at = {x, y};
}

void on_output_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) noexcept {
  if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Output*>(data)->described.mode = shell::WindowSize{width, height};
}

void on_output_done(void*, wl_output*) noexcept {}
void on_output_scale(void*, wl_output*, int32_t) noexcept {}
void on_output_name(void*, wl_output*, const char*) noexcept {}
void on_output_description(void*, wl_output*, const char*) noexcept {}

const wl_output_listener output_listener = {&on_output_geometry, &on_output_mode, &on_output_done,
                                            &on_output_scale,    &on_output_name, &on_output_description};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) noexcept {
  if (std::strcmp(interface, wl_output_interface.name) != 0) return;
  auto& outputs = *static_cast<std::vector<std::unique_ptr<Output>>*>(data);
  auto output = std::make_unique<Output>();
  output->proxy =
      static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
  if (!output->proxy) return;
  wl_output_add_listener(output->proxy, &output_listener, output.get());
  outputs.push_back(std::move(output));
}

void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener = {&on_global, &on_global_remove};

// The outputs' places and modes, asked on a queue of our own so that none of
// GDK's events are handled here.
std::vector<shell::OutputMode> wayland_outputs(GdkDisplay* display) {
  std::vector<std::unique_ptr<Output>> outputs;
  wl_display* wl = gdk_wayland_display_get_wl_display(display);
  if (!wl) return {};
  wl_event_queue* queue = wl_display_create_queue(wl);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wl));
  if (!queue || !wrapper) {
    if (wrapper) wl_proxy_wrapper_destroy(wrapper);
    if (queue) wl_event_queue_destroy(queue);
    return {};
  }
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  if (registry) {
    wl_registry_add_listener(registry, &registry_listener, &outputs);
    // The globals, then the outputs' own events.
    if (wl_display_roundtrip_queue(wl, queue) >= 0) wl_display_roundtrip_queue(wl, queue);
  }
  std::vector<shell::OutputMode> described;
  for (auto& output : outputs) {
    wl_output_destroy(std::exchange(output->proxy, nullptr));
    described.push_back(output->described);
  }
  if (registry) wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return described;
}

}  // namespace

std::vector<shell::WorkArea> GtkBackend::work_areas() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  // The primary screen first, where a window opens.
  std::vector<shell::ReportedScreen> screens;
  bool scaled = false;
  auto add = [&](GdkMonitor* monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    screens.push_back({shell::WorkArea{r.x, r.y, r.width, r.height}, gdk_monitor_get_scale_factor(monitor)});
    scaled = scaled || screens.back().scale > 1;
  };
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) add(primary);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) add(monitor);
  }
  // Under Wayland a scaled screen may be reported in device pixels; its
  // output's mode tells.
  std::vector<shell::OutputMode> outputs;
  if (scaled && GDK_IS_WAYLAND_DISPLAY(display)) outputs = wayland_outputs(display);
  return shell::work_areas_in_logical_pixels(screens, outputs);
}

bool GtkBackend::places_windows() {
  // Wayland compositors place windows themselves and tell no client where;
  // X11 lets a program place its windows and read back where they are.
  GdkDisplay* display = gdk_display_get_default();
  return !(display && GDK_IS_WAYLAND_DISPLAY(display));
}

void GtkBackend::report_geometry(NativeWindow& w) {
  if (auto g = w.geometry.geometry()) events_->geometry_changed(w.label, *g);
}

namespace {

// The states as GDK knows them now. It takes them in as they come, before the
// events that announce them are handled: under Wayland a configure that
// brings a maximized size already finds the window maximized here.
shell::WindowStates states_of(GdkWindowState state) {
  return {(state & GDK_WINDOW_STATE_MAXIMIZED) != 0, (state & GDK_WINDOW_STATE_FULLSCREEN) != 0};
}

}  // namespace

// Also on "map-event": a window shown where it was realized gets no
// configure event without a window manager, and would be forgotten.
gboolean GtkBackend::on_configure(GtkWidget*, GdkEvent*, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (w->closing || !gtk_widget_get_visible(w->window)) return;
    std::optional<shell::WindowPosition> position;
    if (w->backend->places_windows()) {
      position.emplace();
      gtk_window_get_position(GTK_WINDOW(w->window), &position->x, &position->y);
    }
    shell::WindowSize size;
    gtk_window_get_size(GTK_WINDOW(w->window), &size.width, &size.height);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    w->geometry.configured(position, size, states_of(gdk ? gdk_window_get_state(gdk) : GdkWindowState{}));
    w->backend->report_geometry(*w);
  });
  return FALSE;
}

gboolean GtkBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window) noexcept {
  auto* w = static_cast<NativeWindow*>(window);
  shell::run_guarded([&] {
    if (!(event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) return;
    w->geometry.states_changed(states_of(event->new_window_state), w->backend->work_areas());
    if (!w->closing) w->backend->report_geometry(*w);
  });
  return FALSE;
}

}  // namespace kelo::gtk
