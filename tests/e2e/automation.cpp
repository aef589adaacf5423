#include "tests/e2e/automation.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/window_query.h"

namespace kelo::e2e {

namespace {

using gtk::GCharsPtr;
using gtk::GErrorPtr;
using gtk::GPtr;
using gtk::window_query::ShellWindowParts;

struct Channel {
  int out_fd;
  std::string buffer;
};

void write_answer(int fd, const nlohmann::json& answer) {
  const std::string line = answer.dump() + "\n";
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string text_or_empty(const gchar* text) { return text ? text : ""; }

// Whether the window has drawn what the display server last told it. A
// configure (a new size or state) is taken in at once but reaches the screen
// only with the next frame, and a compositor may judge a request made in
// between against the state the window still shows: a test acts, as a user
// does, on what is drawn. Watching starts with a frame of its own.
constexpr const char* undrawn_key = "kelo-e2e-undrawn";

gboolean on_told(GtkWidget* widget, GdkEvent*, gpointer) noexcept {
  g_object_set_data(G_OBJECT(widget), undrawn_key, GINT_TO_POINTER(1));
  return FALSE;
}

void on_after_paint(GdkFrameClock*, gpointer widget) noexcept {
  g_object_set_data(G_OBJECT(widget), undrawn_key, GINT_TO_POINTER(0));
}

bool drawn(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!g_object_get_data(G_OBJECT(widget), "kelo-e2e-watched")) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (!clock) return false;  // not realized: nothing drawn yet
    g_object_set_data(G_OBJECT(widget), "kelo-e2e-watched", GINT_TO_POINTER(1));
    g_object_set_data(G_OBJECT(widget), undrawn_key, GINT_TO_POINTER(1));
    g_signal_connect(widget, "configure-event", G_CALLBACK(&on_told), nullptr);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&on_told), nullptr);
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(&on_after_paint), widget, G_CONNECT_DEFAULT);
    gtk_widget_queue_draw(widget);
  }
  return g_object_get_data(G_OBJECT(widget), undrawn_key) == nullptr;
}

nlohmann::json describe_window(const ShellWindowParts& w) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w.window, &x, &y);
  gtk_window_get_size(w.window, &width, &height);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  const bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  const bool maximized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
  return {{"label", w.label},
          {"title", text_or_empty(gtk_window_get_title(w.window))},
          {"visible", gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0},
          {"active", gtk_window_is_active(w.window) != 0},
          {"minimized", iconified},
          {"maximized", maximized},
          {"drawn", drawn(w.window)},
          {"x", x},
          {"y", y},
          {"width", width},
          {"height", height},
          {"view_width", gtk_widget_get_allocated_width(GTK_WIDGET(w.view))},
          {"view_height", gtk_widget_get_allocated_height(GTK_WIDGET(w.view))},
          {"url", text_or_empty(webkit_web_view_get_uri(w.view))}};
}

// A message box as the user reads it: title, text and button labels.
nlohmann::json describe_box(GtkMessageDialog* dialog) {
  GCharsPtr text;
  g_object_get(dialog, "text", text.out(), nullptr);
  nlohmann::json buttons = nlohmann::json::array();
  std::function<void(GtkWidget*)> collect = [&](GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) {
      buttons.push_back(text_or_empty(gtk_button_get_label(GTK_BUTTON(widget))));
      return;
    }
    if (!GTK_IS_CONTAINER(widget)) return;
    auto children = GPtr<GList>::adopt(gtk_container_get_children(GTK_CONTAINER(widget)));
    for (GList* child = children.get(); child; child = child->next) collect(GTK_WIDGET(child->data));
  };
  collect(GTK_WIDGET(dialog));
  return {{"title", text_or_empty(gtk_window_get_title(GTK_WINDOW(dialog)))},
          {"text", gtk::to_string(text)},
          {"buttons", buttons}};
}

// A file chooser: a save dialog with the name and folder it offers, or an
// upload's chooser ("open") with whether it takes several files.
nlohmann::json describe_file_chooser(GtkFileChooserDialog* dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  auto folder = GCharsPtr::adopt(gtk_file_chooser_get_current_folder(chooser));
  nlohmann::json described = {{"title", text_or_empty(gtk_window_get_title(GTK_WINDOW(dialog)))},
                              {"folder", gtk::to_string(folder)}};
  if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
    auto name = GCharsPtr::adopt(gtk_file_chooser_get_current_name(chooser));
    described["kind"] = "save";
    described["name"] = gtk::to_string(name);
  } else {
    described["kind"] = "open";
    described["multiple"] = gtk_file_chooser_get_select_multiple(chooser) != 0;
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    described["filter"] = filter != nullptr;
  }
  return described;
}

// A menu bar as the user sees it: labels with their access keys, and the
// items selected while the user moves through it.
nlohmann::json describe_menu(GtkWidget* shell_widget) {
  nlohmann::json items = nlohmann::json::array();
  GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shell_widget));
  auto children = GPtr<GList>::adopt(gtk_container_get_children(GTK_CONTAINER(shell_widget)));
  for (GList* it = children.get(); it; it = it->next) {
    GtkWidget* item = GTK_WIDGET(it->data);
    nlohmann::json entry;
    if (item == selected) entry["selected"] = true;
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      entry["separator"] = true;
    } else {
      entry["label"] = text_or_empty(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
      entry["mnemonic"] = gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item)) != 0;
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) entry["items"] = describe_menu(sub);
    }
    items.push_back(entry);
  }
  return items;
}

// Acts on a window as a window manager or the user would; false for an unknown action.
bool act_on_window(GtkWindow* window, const nlohmann::json& request) {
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
    // The delete event a window manager sends, queued as one: it reaches the
    // program's event handler as a real one does (gtk_window_close would not).
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return false;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gdk));
    event->any.send_event = TRUE;
    gdk_event_put(event);
    gdk_event_free(event);
  } else {
    return false;
  }
  return true;
}

// The user's click in a web view where no tool reaches the compositor
// (Wayland): the toolkit's own events, put on its queue as the windowing
// system's would be, so the page sees a trusted click. (Keys would not do:
// a compositor with no keyboard never makes the window active.)
GdkDevice* seat_pointer(GdkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

void put_event(GdkEvent* event, GdkDevice* device) {
  if (device) gdk_event_set_device(event, device);
  gdk_event_put(event);
  gdk_event_free(event);
}

bool give_input(WebKitWebView* view, const nlohmann::json& request) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  if (!window) return false;
  const std::string kind = request.value("kind", "");
  if (kind == "click") {
    GdkDevice* pointer = seat_pointer(window);
    const double x = request.value("x", 0.0);
    const double y = request.value("y", 0.0);
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(window));
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.time = GDK_CURRENT_TIME;
    put_event(motion, pointer);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      put_event(event, pointer);
    }
    return true;
  }
  return false;
}

struct PendingEval {
  int fd;
  nlohmann::json answer;
};

void on_eval_done(GObject* object, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingEval> pending(static_cast<PendingEval*>(data));
  GErrorPtr error;
  auto value = GPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, error.out()));
  if (!value) {
    pending->answer["ok"] = false;
    pending->answer["error"] = error ? error.message() : "evaluation failed";
  } else {
    pending->answer["ok"] = true;
    GCharsPtr json;
    if (!jsc_value_is_undefined(value.get())) json = GCharsPtr::adopt(jsc_value_to_json(value.get(), 0));
    pending->answer["value"] = json ? nlohmann::json::parse(json.get(), nullptr, false) : nlohmann::json();
  }
  write_answer(pending->fd, pending->answer);
}

void serve(int out_fd, const std::string& line) {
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
    for (const auto& w : gtk::window_query::shell_windows()) list.push_back(describe_window(w));
    return succeed(std::move(list));
  }
  if (op == "active") {
    // The toplevels (windows, boxes, dialogs) the toolkit has given the
    // keyboard to, with their X window ids under X11.
    nlohmann::json list = nlohmann::json::array();
    auto toplevels = GPtr<GList>::adopt(gtk_window_list_toplevels());
    for (GList* it = toplevels.get(); it; it = it->next) {
      GtkWindow* window = GTK_WINDOW(it->data);
      if (!gtk_window_is_active(window)) continue;
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      nlohmann::json xid;
      if (gdk && GDK_IS_X11_WINDOW(gdk)) xid = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
      list.push_back({{"title", text_or_empty(gtk_window_get_title(window))}, {"xid", xid}});
    }
    return succeed(std::move(list));
  }
  if (op == "dialogs") {
    nlohmann::json list = nlohmann::json::array();
    for (GtkMessageDialog* box : gtk::window_query::visible_message_boxes()) list.push_back(describe_box(box));
    for (GtkFileChooserDialog* chooser : gtk::window_query::visible_file_choosers()) {
      list.push_back(describe_file_chooser(chooser));
    }
    for (GtkWindow* dialog : gtk::window_query::visible_print_dialogs()) {
      list.push_back({{"kind", "print"}, {"title", text_or_empty(gtk_window_get_title(dialog))}});
    }
    for (GtkWindow* dialog : gtk::window_query::visible_colour_dialogs()) {
      list.push_back({{"kind", "colour"}, {"title", text_or_empty(gtk_window_get_title(dialog))}});
    }
    for (GtkWindow* list_window : gtk::window_query::visible_popup_lists()) {
      list.push_back({{"kind", "list"}, {"title", text_or_empty(gtk_window_get_title(list_window))}});
    }
    // The engine's own boxes (prompt(), leave-page questions) are widgets
    // inside the view.
    for (const auto& w : gtk::window_query::shell_windows()) {
      std::vector<std::string> inside;
      gtk_container_forall(
          GTK_CONTAINER(w.view),
          +[](GtkWidget* child, gpointer data) {
            static_cast<std::vector<std::string>*>(data)->push_back(G_OBJECT_TYPE_NAME(child));
          },
          &inside);
      for (const auto& type : inside) {
        if (type.find("Dialog") != std::string::npos) list.push_back({{"kind", "in-view"}, {"label", w.label}});
      }
    }
    return succeed(std::move(list));
  }
  auto window = gtk::window_query::find_shell_window(request.value("label", ""));
  if (op == "input") {
    if (!window) return fail("no such window");
    if (!give_input(window->view, request)) return fail("unknown input");
    return succeed(nullptr);
  }
  if (op == "window") {
    if (!window) return fail("no such window");
    if (!act_on_window(window->window, request)) return fail("unknown action");
    return succeed(nullptr);
  }
  if (op == "menu") {
    if (!window || !window->menubar) return fail("no menu bar");
    return succeed(describe_menu(GTK_WIDGET(window->menubar)));
  }
  if (op == "eval") {
    if (!window) return fail("no such window");
    const std::string js = request.value("js", "");
    // The script is a function body; a promise it returns is awaited.
    webkit_web_view_call_async_javascript_function(window->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                   nullptr, nullptr, nullptr, &on_eval_done,
                                                   new PendingEval{out_fd, answer});
    return;
  }
  fail("unknown op");
}

gboolean on_readable(GIOChannel* source, GIOCondition condition, gpointer data) noexcept {
  auto* channel = static_cast<Channel*>(data);
  if (!(condition & G_IO_IN)) return G_SOURCE_REMOVE;
  char chunk[4096];
  const ssize_t n = ::read(g_io_channel_unix_get_fd(source), chunk, sizeof chunk);
  if (n <= 0) return G_SOURCE_REMOVE;
  channel->buffer.append(chunk, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = channel->buffer.find('\n')) != std::string::npos) {
    const std::string line = channel->buffer.substr(0, end);
    channel->buffer.erase(0, end + 1);
    shell::run_guarded([&] { serve(channel->out_fd, line); });
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_automation(int in_fd, int out_fd) {
  auto channel = GPtr<GIOChannel>::adopt(g_io_channel_unix_new(in_fd));
  // The watch keeps the channel; both live as long as the harness.
  g_io_add_watch_full(channel.get(), G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      &on_readable, new Channel{out_fd, {}}, nullptr);
}

}  // namespace kelo::e2e
