#include "platform/gtk/color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

#include "platform/core/fatal.h"

namespace kelo::gtk {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* gnome_interface_schema = "org.gnome.desktop.interface";
constexpr const char* prefer_dark_property = "gtk-application-prefer-dark-theme";

// The portal may start on demand; nothing waits for it meanwhile.
constexpr int portal_timeout_ms = 10'000;

// The portal's value inside the variants it comes in: one for ReadOne and
// SettingChanged, two for the older Read.
bool portal_value(GVariant* value, guint32& out) {
  GPtr<GVariant> held = GPtr<GVariant>::retain(value);
  for (int depth = 0; held && depth < 3; ++depth) {
    if (g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) {
      out = g_variant_get_uint32(held.get());
      return true;
    }
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) return false;
    held = GPtr<GVariant>::adopt(g_variant_get_variant(held.get()));
  }
  return false;
}

}  // namespace

ColorSchemeWatch::ColorSchemeWatch() {
  gboolean configured = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, prefer_dark_property, &configured, nullptr);
  }
  theme_prefers_dark_ = configured != FALSE;
  applied_dark_ = theme_prefers_dark_;
  read_gsettings();
  apply();
  cancellable_ = GPtr<GCancellable>::adopt(g_cancellable_new());
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), &ColorSchemeWatch::on_bus, this);
}

ColorSchemeWatch::~ColorSchemeWatch() {
  // Calls still under way end with "cancelled" and leave this alone.
  g_cancellable_cancel(cancellable_.get());
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  if (gsettings_ && gsettings_handler_) g_signal_handler_disconnect(gsettings_.get(), gsettings_handler_);
}

void ColorSchemeWatch::apply() {
  const bool dark = shell::prefer_dark_theme(desktop_, theme_prefers_dark_);
  if (dark == applied_dark_) return;
  // Set only when it changes something: once set by the program, GTK no
  // longer takes the value from its settings file.
  applied_dark_ = dark;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, prefer_dark_property, dark ? TRUE : FALSE, nullptr);
  }
}

// Only where the schema and its key are installed: GSettings stops the
// process on a schema it does not know.
void ColorSchemeWatch::read_gsettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  auto schema = GPtr<GSettingsSchema>::adopt(g_settings_schema_source_lookup(source, gnome_interface_schema, TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), color_scheme_key)) return;
  auto key = GPtr<GSettingsSchemaKey>::adopt(g_settings_schema_get_key(schema.get(), color_scheme_key));
  if (!g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()), G_VARIANT_TYPE_STRING)) return;
  gsettings_ = GPtr<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
  // Connected before the first read: GSettings tells changes only of keys
  // read while someone listens.
  gsettings_handler_ = g_signal_connect(gsettings_.get(), "changed::color-scheme",
                                        G_CALLBACK(&ColorSchemeWatch::on_gsettings_changed), this);
  auto value = GCharsPtr::adopt(g_settings_get_string(gsettings_.get(), color_scheme_key));
  desktop_.gsettings = shell::color_scheme_of_gsettings(value ? value.get() : "");
}

void ColorSchemeWatch::on_gsettings_changed(GSettings*, const gchar*, gpointer self) noexcept {
  shell::run_guarded([&] {
    auto* watch = static_cast<ColorSchemeWatch*>(self);
    auto value = GCharsPtr::adopt(g_settings_get_string(watch->gsettings_.get(), color_scheme_key));
    watch->desktop_.gsettings = shell::color_scheme_of_gsettings(value ? value.get() : "");
    watch->apply();
  });
}

void ColorSchemeWatch::on_bus(GObject*, GAsyncResult* result, gpointer self) noexcept {
  shell::run_guarded([&] {
    GErrorPtr error;
    auto bus = GPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    if (!bus) return;  // cancelled (this is gone), or no session bus: GNOME's setting alone
    auto* watch = static_cast<ColorSchemeWatch*>(self);
    watch->bus_ = std::move(bus);
    // Before the first read, so that no change falls between the two.
    watch->subscription_ = g_dbus_connection_signal_subscribe(
        watch->bus_.get(), portal_name, portal_settings, "SettingChanged", portal_path, appearance_namespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &ColorSchemeWatch::on_setting_changed, watch, nullptr);
    watch->read_portal("ReadOne");
  });
}

void ColorSchemeWatch::read_portal(const char* method) {
  g_dbus_connection_call(bus_.get(), portal_name, portal_path, portal_settings, method,
                         g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, portal_timeout_ms, cancellable_.get(),
                         &ColorSchemeWatch::on_portal_read, this);
}

void ColorSchemeWatch::on_portal_read(GObject* source, GAsyncResult* result, gpointer self) noexcept {
  shell::run_guarded([&] {
    GErrorPtr error;
    auto reply = GPtr<GVariant>::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // this is gone
    auto* watch = static_cast<ColorSchemeWatch*>(self);
    if (!reply) {
      // A portal older than ReadOne; otherwise none that knows the key.
      if (!watch->read_one_refused_ && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
        watch->read_one_refused_ = true;
        watch->read_portal("Read");
      }
      return;
    }
    auto value = GPtr<GVariant>::adopt(g_variant_get_child_value(reply.get(), 0));
    watch->portal_answered(value.get());
  });
}

void ColorSchemeWatch::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                          GVariant* parameters, gpointer self) noexcept {
  shell::run_guarded([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    auto held = GPtr<GVariant>::adopt(value);
    if (std::strcmp(space, appearance_namespace) != 0 || std::strcmp(key, color_scheme_key) != 0) return;
    static_cast<ColorSchemeWatch*>(self)->portal_answered(held.get());
  });
}

void ColorSchemeWatch::portal_answered(GVariant* value) {
  guint32 number = 0;
  if (!portal_value(value, number)) return;
  desktop_.portal = shell::color_scheme_of_portal(number);
  apply();
}

}  // namespace kelo::gtk
