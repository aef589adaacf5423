/*
 * Shows a message box that does not block, opens a URI with the desktop's default handler, and
 * sends desktop notifications. The box's buttons follow box.buttons.kind, and the GTK response is
 * mapped back to a MessageAnswer passed to the done callback. notify gets a session-bus connection
 * of its own from notification_bus, which creates it or reuses it under a mutex, and then calls
 * the notification service's Notify synchronously.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/core/fatal.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend_impl.h"

namespace kelo::gtk {

using shell::MessageAnswer;
using shell::MessageBox;

namespace {

// A copy of the box kept for the response handler, which reads its kind and labels; the signal
// closure owns it and deletes it when the closure goes.
struct DialogState {
  MessageBox box;
  std::function<void(MessageAnswer)> done;
};

}  // namespace

void GtkBackend::show_message_box(const MessageBox& box, std::function<void(MessageAnswer)> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (box.kind == shell::MessageKind::warning) type = GTK_MESSAGE_WARNING;
  if (box.kind == shell::MessageKind::error) type = GTK_MESSAGE_ERROR;
  // The message goes through "%s", so a % in it is shown as written.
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
  // Enter picks Yes for yes_no and OK for every other kind, ok_cancel included.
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
          // Custom kinds answer with the pressed button's label: ok_cancel_custom labelled
          // "Save"/"Discard" and the second button pressed gives custom "Discard".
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
            // Any other response, such as closing the window, is reported as closed.
            default:
              answer = {MessageAnswer::Kind::closed, {}};
              break;
          }
          // Taking done out and clearing it means a later response finds it empty, and the
          // callback runs only after the dialog is destroyed.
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
  // A null launch context uses the default one; on failure the GError's message becomes the error.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return unexpected(error.message());
  }
  return {};
}

// A connection of the notifications' own. The process-wide session bus
// connection ends the process when the bus drops it (for example after an
// oversized message); losing this one only fails the notification.
kelo::Result<GPtr<GDBusConnection>, std::string> GtkBackend::notification_bus() {
  // The lock makes checking and replacing the cached connection one step.
  std::lock_guard<std::mutex> lock(notification_bus_mutex_);
  // An open cached connection is reused; a closed one is replaced by a new connection.
  if (notification_bus_ && !g_dbus_connection_is_closed(notification_bus_.get())) return notification_bus_;
  GErrorPtr error;
  // Resolving the address and connecting here, not taking the shared bus, gives a connection of
  // the notifications' own.
  auto address = GCharsPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address.get()) return unexpected(error.message());
  auto bus = GPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return unexpected(error.message());
  // Without this, the bus dropping the connection would end the process.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  notification_bus_ = bus;
  return bus;
}

kelo::Result<void, std::string> GtkBackend::notify(const std::string& title, const std::string& body) {
  auto bus = notification_bus();
  // A connection failure is passed on with its text unchanged.
  if (!bus) return unexpected(bus.error());
  // D-Bus strings must be UTF-8.
  auto valid_title = GCharsPtr::adopt(g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size())));
  auto valid_body = GCharsPtr::adopt(g_utf8_make_valid(body.c_str(), static_cast<gssize>(body.size())));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The icon and desktop entry are named by the application identifier (the
  // installed entry is ID.desktop, its icon ID): the banner carries the
  // program's icon and the desktop ties it to the program.
  const char* app = g_application_id_is_valid(profile_.identifier.c_str()) ? profile_.identifier.c_str() : "";
  if (*app) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app));
  GErrorPtr error;
  // Arguments: a fixed application name, replaces id 0 for a new banner, the icon, title, body, no
  // actions, the hints, and expiry -1 for the server's default. The returned id is not kept; the
  // call blocks this thread for at most 5000 ms.
  auto reply = GPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      bus->get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "Kelo", 0u, app, valid_title.get(), valid_body.get(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return unexpected(error.message());
  return {};
}

}  // namespace kelo::gtk
