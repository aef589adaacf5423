/* A drag source for end-to-end tests: a small window at X,Y that offers URI
 * (a file's address) as text/uri-list and text/plain when dragged. The test
 * drives the pointer with xdotool; "READY" is printed once the window is
 * shown, "END <dropped>" when the drag ended (1 when a target took it).
 *
 *   kelo-drag-source X Y URI
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static const char* offered;
static gboolean dropped;

static void on_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint t, gpointer u) {
  (void)w, (void)c, (void)t, (void)u;
  if (info == 0) {
    gchar* uris[] = {(gchar*)offered, NULL};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, offered, -1);
  }
  dropped = TRUE;
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
  (void)w, (void)c, (void)u;
  printf("END %d\n", dropped ? 1 : 0);
  fflush(stdout);
}

static gboolean on_shown(gpointer u) {
  (void)u;
  printf("READY\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s X Y URI\n", argv[0]);
    return 2;
  }
  gtk_init(NULL, NULL);
  offered = argv[3];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}, {(gchar*)"text/plain", 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_COPY | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(200, on_shown, NULL);
  gtk_main();
  return 0;
}
