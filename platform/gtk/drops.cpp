#include "platform/gtk/web_host.h"

namespace kelo::gtk {

namespace {

// Handlers run before the view's own (the signals run last) and stop the
// emission, so the engine never sees the drag.
gboolean refuse_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) noexcept {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) noexcept {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void swallow_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) noexcept {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

void swallow_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer) noexcept {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void keep_drops_from_view(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(&refuse_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&refuse_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&swallow_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&swallow_data), nullptr);
}

}  // namespace kelo::gtk
