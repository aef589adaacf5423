// A stand-in desktop notification server for tests. It owns
// org.freedesktop.Notifications on the session bus and appends one JSON line
// per Notify call to a file: {"app_name", "app_icon", "summary", "body",
// "replaces_id", "expire_timeout", "desktop_entry"} (the hint, null without it).
//
//   kelo-notification-recorder RECORD_FILE
//
// Prints "READY" on standard output once it owns the name, and ends on
// SIGTERM or SIGINT, or with status 1 when the name cannot be had.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";

constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
  </interface>
</node>)XML";

// Shared state handed as user data to every callback. `file` is reopened on each Notify. `next_id`
// counts Notify calls and supplies their ids. `status` is what main returns: it stays 0 unless
// registration fails or the name is lost. `loop` is what every ending path quits.
struct Recorder {
  std::string file;
  GMainLoop* loop = nullptr;
  guint32 next_id = 0;
  int status = 0;
};

void record(Recorder& recorder, GVariant* parameters) {
  const gchar* app_name = nullptr;
  guint32 replaces_id = 0;
  const gchar* app_icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariant* hints = nullptr;
  gint32 expire_timeout = 0;
  // The "&s" pointers borrow from `parameters`, which stays alive for the whole call. Passing
  // nullptr for "@as" skips the actions. "@a{sv}" gives `hints` a new reference, which must be
  // released below.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body, nullptr,
                &hints, &expire_timeout);
  const gchar* desktop_entry = nullptr;
  // The lookup fails when the key is absent or its value is not a string. `desktop_entry` then
  // stays null, and the line holds JSON null for that field.
  if (!g_variant_lookup(hints, "desktop-entry", "&s", &desktop_entry)) desktop_entry = nullptr;
  nlohmann::json line = {{"app_name", app_name},
                         {"app_icon", app_icon},
                         {"summary", summary},
                         {"body", body},
                         {"replaces_id", replaces_id},
                         {"expire_timeout", expire_timeout},
                         {"desktop_entry", desktop_entry ? nlohmann::json(desktop_entry) : nlohmann::json()}};
  g_variant_unref(hints);
  // The file is opened in append mode for each call and closed when `out` goes out of scope. Each
  // line is therefore on disk before the reply is sent, and lines from earlier runs are kept.
  std::ofstream out(recorder.file, std::ios::app);
  out << line.dump() << '\n';
}

// The handler is noexcept because it is called from GLib's C code. An exception thrown by `record`
// or the JSON library ends the process through std::terminate instead of unwinding through C
// frames.
void on_method_call(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                    const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto& recorder = *static_cast<Recorder*>(data);
  const std::string name = method;
  if (name == "Notify") {
    record(recorder, parameters);
    // The pre-increment makes the ids 1, 2, 3 and so on. `replaces_id` is only recorded, never
    // honoured, so each Notify gets a fresh id.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++recorder.next_id));
  } else if (name == "CloseNotification") {
    // CloseNotification is answered with an empty reply and leaves nothing in the file.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    // The "^as" format needs a null-terminated array, which is why the array ends in nullptr.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "kelo-notification-recorder", "kelo", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Only method calls are handled. The property getter and setter are null, which matches an
// interface that declares no properties.
const GDBusInterfaceVTable vtable = {&on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const gchar* /*name*/, gpointer data) noexcept {
  auto& recorder = *static_cast<Recorder*>(data);
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  // `interfaces[0]` is the one interface declared in the XML. A registration id of 0 means
  // failure, so both a parse failure and a registration failure fall through to the error path.
  if (node && g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable, &recorder,
                                                nullptr, &error) != 0) {
    g_dbus_node_info_unref(node);
    return;
  }
  // Either failure ends the run with status 1 before READY is ever printed.
  std::fprintf(stderr, "kelo-notification-recorder: %s\n", error ? error->message : "cannot register");
  if (error) g_error_free(error);
  if (node) g_dbus_node_info_unref(node);
  recorder.status = 1;
  g_main_loop_quit(recorder.loop);
}

void on_name_acquired(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer /*data*/) noexcept {
  // The flush matters because standard output into a pipe is fully buffered. Without it, a test
  // waiting for READY could block until the process ends.
  std::printf("READY\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection* /*connection*/, const gchar* /*name*/, gpointer data) noexcept {
  auto& recorder = *static_cast<Recorder*>(data);
  // With DO_NOT_QUEUE, an existing owner makes this callback fire at once instead of leaving the
  // request waiting in a queue.
  std::fprintf(stderr, "kelo-notification-recorder: %s is owned elsewhere or there is no bus\n", bus_name);
  recorder.status = 1;
  g_main_loop_quit(recorder.loop);
}

gboolean on_signal(gpointer data) noexcept {
  g_main_loop_quit(static_cast<Recorder*>(data)->loop);
  // Removing the source means each handler fires once. Quitting leaves `status` as it is, so a
  // signal after READY ends the run with 0.
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
    // Status 2 tells a usage error apart from the status 1 that the bus failures produce.
    return 2;
  }
  Recorder recorder;
  recorder.file = argv[1];
  recorder.loop = g_main_loop_new(nullptr, FALSE);
  // The handlers are installed before the loop runs. A signal then only quits the loop, and main
  // still reaches the cleanup that gives up the name.
  g_unix_signal_add(SIGTERM, &on_signal, &recorder);
  g_unix_signal_add(SIGINT, &on_signal, &recorder);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, bus_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     &on_bus_acquired, &on_name_acquired, &on_name_lost, &recorder, nullptr);
  g_main_loop_run(recorder.loop);
  // Giving up the name and unreferencing the loop happen after the loop ends, whichever path ended
  // it.
  g_bus_unown_name(owner);
  g_main_loop_unref(recorder.loop);
  return recorder.status;
}
