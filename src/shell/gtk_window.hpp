#pragma once

// GTK-only access to a shell window, for the modules that style windows natively.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kavri::shell {

class Window;

// The top-level GtkWindow of a shell window; null when it is closed or not a GTK window.
GtkWindow* gtk_window_of(Window& window);
// Its realized GdkWindow (has an X11 id even while hidden); null when closed.
GdkWindow* gdk_window_of(Window& window);
WebKitWebView* web_view_of(Window& window);

}  // namespace kavri::shell
