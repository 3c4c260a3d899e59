// A real drag source for the end-to-end tests: a small window that drags one address as
// text/uri-list, the way a file manager drags a file.
//
//   kavri_drag_source URI X Y
//
// Prints "ready" once the window is on screen, then "drop accepted" or "drop refused: <reason>"
// when a drag from it ends, and ends by itself after 120 s.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* uri = nullptr;

void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const gchar* uris[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    const char* why = result == GTK_DRAG_RESULT_NO_TARGET ? "no target" : "refused by the target";
    std::printf("drop refused: %s\n", why);
    std::fflush(stdout);
    return TRUE;  // no snap-back animation
}

void ended(GtkWidget*, GdkDragContext* context, gpointer) {
    if (gdk_drag_drop_succeeded(context)) {
        std::printf("drop accepted\n");
        std::fflush(stdout);
    }
}

gboolean mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URI X Y\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    uri = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "kavri drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(handle), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), handle);

    const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, targets, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(data_get), nullptr);
    g_signal_connect(handle, "drag-failed", G_CALLBACK(failed), nullptr);
    g_signal_connect(handle, "drag-end", G_CALLBACK(ended), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Bounded: a test that forgets it does not leave it running.
    g_timeout_add_seconds(120, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
