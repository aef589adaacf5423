// The toolkit's light or dark variant follows the desktop's colour scheme:
// the desktop portal's preference, or GNOME's own setting where no portal
// answers, applied as GtkSettings' gtk-application-prefer-dark-theme, which
// the menus and boxes draw with and every page sees as prefers-color-scheme.
// Loop thread only.
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include "platform/core/color_scheme.h"
#include "platform/gtk/gobject_ptr.h"

namespace kelo::gtk {

class ColorSchemeWatch {
 public:
  // Reads GNOME's setting at once (a local read, no D-Bus round trip), so a
  // first window on GNOME paints in the right palette; asks the portal
  // without waiting for it, and follows both until destroyed.
  ColorSchemeWatch();
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

 private:
  void apply();
  void read_gsettings();
  void portal_answered(GVariant* value);
  void read_portal(const char* method);

  static void on_gsettings_changed(GSettings* settings, const gchar* key, gpointer self) noexcept;
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_portal_read(GObject* source, GAsyncResult* result, gpointer self) noexcept;
  static void on_setting_changed(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                                 const gchar* signal, GVariant* parameters, gpointer self) noexcept;

  shell::DesktopColorScheme desktop_;
  bool theme_prefers_dark_ = false;  // the toolkit configuration's own word
  bool applied_dark_ = false;
  GPtr<GSettings> gsettings_;
  gulong gsettings_handler_ = 0;
  GPtr<GCancellable> cancellable_;
  GPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  bool read_one_refused_ = false;  // an older portal, which has only Read
};

}  // namespace kelo::gtk
