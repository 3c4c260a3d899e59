/*
 * Answers questions about the desktop and restyles or restacks our windows, through GDK for
 * monitors, pointer and window hints and through Xlib for properties and stacking. Xlib calls that
 * name a window run inside the error trap, because another program's window can vanish at any
 * moment. keep_popup_under stores a pair of windows and hooks a filter on the root window; from
 * then on root events lead to restack, which puts the popup back in its place.
 */
#include "shell/x11/window_system.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "shell/gtk_window.hpp"
#include "shell/window.hpp"
#include "shell/x11/error_trap.hpp"

namespace kavri::shell::x11 {
namespace {

// Null when GDK has no display or runs on another backend such as Wayland; the callers then answer
// with nothing or do nothing.
Display* xdisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// One 32-bit-format property value of a window (CARDINAL or WINDOW), when it is set.
std::optional<unsigned long> read_long(Display* display, ::Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    const int error = with_error_trap(display, [&] {
        // The length of 1 counts 32-bit units, so at most one value is fetched. A property of
        // another type or format, or an empty one, leaves the result unset.
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            actual == type && format == 32 && count == 1 && data != nullptr) {
            // Xlib hands over format 32 data as an array of long, which is 8 bytes each on 64-bit
            // Linux, so a cast to a 32-bit type would be wrong.
            value = reinterpret_cast<unsigned long*>(data)[0];
        }
    });
    if (data != nullptr) XFree(data);
    return error == 0 ? value : std::nullopt;
}

// GDK measures in application pixels. At scale 2 a monitor at x 1920 of 1920 by 1080 becomes x
// 3840 of 3840 by 2160.
DesktopRect to_physical(const GdkRectangle& r, int scale) {
    return {r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

std::optional<MonitorInfo> describe(GdkDisplay* display, GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    MonitorInfo info;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        // The id is the monitor's index in GDK's list, so it can change when monitors come or go.
        if (gdk_display_get_monitor(display, i) == monitor) info.id = i;
    }
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    info.monitor = to_physical(area, scale);
    gdk_monitor_get_workarea(monitor, &area);
    info.work = to_physical(area, scale);
    info.scale = scale;
    return info;
}

class GdkWindowSystem final : public WindowSystem {
public:
    unsigned long active_window() const override {
        Display* display = xdisplay();
        if (display == nullptr) return 0;
        return read_long(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
    }

    std::optional<std::uint32_t> window_pid(unsigned long window) const override {
        Display* display = xdisplay();
        if (display == nullptr || window == 0) return std::nullopt;
        auto pid = read_long(display, window, "_NET_WM_PID", XA_CARDINAL);
        if (!pid) return std::nullopt;
        return static_cast<std::uint32_t>(*pid);
    }

    bool window_exists(unsigned long window) const override {
        Display* display = xdisplay();
        if (display == nullptr || window == 0) return false;
        XWindowAttributes attributes{};
        Status status = 0;
        // Asking about a destroyed window raises BadWindow, which without the trap would reach the
        // installed error handler; here it just means the window does not exist.
        const int error = with_error_trap(display, [&] { status = XGetWindowAttributes(display, window, &attributes); });
        return error == 0 && status != 0;
    }

    void activate(unsigned long window) override {
        Display* display = xdisplay();
        if (display == nullptr || window == 0) return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        // Source 2 (a pager): the window manager honours it instead of applying focus stealing rules.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        (void)with_error_trap(display, [&] {
            // The request goes to the root window, and the two masks select the clients that watch
            // its children, the window manager among them. Whether the window is activated is the
            // manager's decision.
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &event);
            XFlush(display);
        });
    }

    std::optional<DesktopRect> pointer() const override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (device == nullptr) return std::nullopt;
        int x = 0, y = 0;
        gdk_device_get_position(device, nullptr, &x, &y);
        return DesktopRect{x, y, 0, 0};
    }

    std::optional<MonitorInfo> monitor_at(int x, int y) const override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::nullopt;
        return describe(display, gdk_display_get_monitor_at_point(display, x, y));
    }

    std::optional<MonitorInfo> monitor_of(const DesktopRect& rect) const override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return std::nullopt;
        GdkMonitor* best = nullptr;
        // Starting below zero makes the first monitor a candidate even without overlap; a final
        // value of 0 then means that the rectangle touches none.
        long best_area = -1;
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area{};
            gdk_monitor_get_geometry(monitor, &area);
            const auto m = to_physical(area, std::max(1, gdk_monitor_get_scale_factor(monitor)));
            // Width of the overlap, or 0 when the two are apart. A rectangle at x 1800 that is 300
            // wide overlaps a monitor from 0 to 1920 by 120 and its neighbour from 1920 by 180, so
            // at equal heights the neighbour wins.
            const long w = std::max(0, std::min(rect.x + rect.w, m.x + m.w) - std::max(rect.x, m.x));
            const long h = std::max(0, std::min(rect.y + rect.h, m.y + m.h) - std::max(rect.y, m.y));
            // A tie stays with the monitor listed first.
            if (w * h > best_area) best = monitor, best_area = w * h;
        }
        // A window outside every monitor belongs to the one nearest its centre.
        if (best_area <= 0) best = gdk_display_get_monitor_at_point(display, rect.x + rect.w / 2, rect.y + rect.h / 2);
        return describe(display, best);
    }

    void style_tool_window(Window& window) override {
        GtkWindow* gtk = gtk_window_of(window);
        if (gtk == nullptr) return;
        // Remembered so that a window not yet on screen is styled without being shown.
        const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(gtk));
        // The type is read by the window manager when the window is mapped.
        if (mapped) gtk_widget_hide(GTK_WIDGET(gtk));
        gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_skip_taskbar_hint(gtk, TRUE);
        gtk_window_set_skip_pager_hint(gtk, TRUE);
        gtk_window_set_keep_above(gtk, TRUE);
        if (mapped) gtk_widget_show(GTK_WIDGET(gtk));
    }

    void style_overlay_popup(Window& window) override {
        GtkWindow* gtk = gtk_window_of(window);
        GdkWindow* gdk = gdk_window_of(window);
        if (gtk == nullptr || gdk == nullptr) return;
        const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(gtk));
        // Override-redirect takes effect at the next map.
        if (mapped) gtk_widget_hide(GTK_WIDGET(gtk));
        gdk_window_set_override_redirect(gdk, TRUE);
        if (mapped) gtk_widget_show(GTK_WIDGET(gtk));
    }

    void raise(Window& window) override {
        if (GdkWindow* gdk = gdk_window_of(window)) gdk_window_raise(gdk);
    }

    // Both windows are kept as plain pointers and read again at later root events, so they must
    // outlive this object or be replaced by another call. There is one pair at a time.
    void keep_popup_under(Window& popup, Window& upper) override {
        popup_ = &popup;
        upper_ = &upper;
        watch_restacking();
        restack();
    }

    ~GdkWindowSystem() override {
        // The filter was given this object's address, so it must be gone before the object is.
        if (root_ != nullptr) gdk_window_remove_filter(root_, &GdkWindowSystem::on_root_event, this);
    }

private:
    // The window manager rewrites its stacking list after every restack it does, and maps a
    // window's frame only after it has listed the window.
    void watch_restacking() {
        // A set root_ means that the filter is installed, so repeated calls add no second one. On
        // failure root_ goes back to null, which lets a later call try again and leaves the
        // destructor nothing to remove.
        if (root_ != nullptr) return;
        Display* display = xdisplay();
        root_ = gdk_get_default_root_window();
        if (display == nullptr || root_ == nullptr) {
            root_ = nullptr;
            return;
        }
        stacking_atom_ = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
        // Added to the events already selected, because gdk_window_set_events replaces the mask
        // and GDK needs its own selection.
        gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK |
                                                               GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(root_, &GdkWindowSystem::on_root_event, this);
    }

    static GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer self) {
        const auto* event = static_cast<XEvent*>(native);
        auto* system = static_cast<GdkWindowSystem*>(self);
        const bool restacked = event->type == PropertyNotify && event->xproperty.atom == system->stacking_atom_;
        // A MapNotify seen through the parent names the parent in event and the child in window;
        // when both are equal, the window is reporting its own map. The ConfigureNotify that
        // follows a restack matches neither test, so restack does not set itself off.
        const bool mapped = event->type == MapNotify && event->xmap.event != event->xmap.window;
        if (restacked || mapped) system->restack();
        return GDK_FILTER_CONTINUE;
    }

    // The root's child that holds a window: its window-manager frame, or the window itself.
    static ::Window top_level(Display* display, ::Window window) {
        // Climbs one parent per pass. For a framed window the first pass moves to the frame and
        // the second finds the root above it and returns the frame; an unframed window is returned
        // at once. The answer is 0 when a query fails or 16 levels do not reach the root.
        for (int depth = 0; depth < 16 && window != 0; ++depth) {
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
            if (children != nullptr) XFree(children);
            if (parent == root) return window;
            window = parent;
        }
        return 0;
    }

    void restack() {
        Display* display = xdisplay();
        GdkWindow* popup = popup_ != nullptr ? gdk_window_of(*popup_) : nullptr;
        // A hidden popup is left alone; the filter also sees maps of the root's children, so it
        // gets its place once it is shown.
        if (display == nullptr || popup == nullptr || !gdk_window_is_visible(popup)) return;
        const unsigned long upper = upper_->is_visible() ? upper_->x11_window() : 0;
        const ::Window own = GDK_WINDOW_XID(popup);
        (void)with_error_trap(display, [&] {
            ::Window frame = upper != 0 ? top_level(display, upper) : 0;
            XWindowAttributes attributes{};
            // Stacking below needs a viewable frame other than the popup itself. A window manager
            // may list a window before it maps the frame, and until then the popup is raised
            // instead.
            if (frame != 0 && frame != own && XGetWindowAttributes(display, frame, &attributes) &&
                attributes.map_state == IsViewable) {
                XWindowChanges changes{};
                // The sibling must share the popup's parent or the server answers BadMatch, which
                // is why the frame is used and not the client window inside it.
                changes.sibling = frame;
                changes.stack_mode = Below;
                XConfigureWindow(display, own, CWSibling | CWStackMode, &changes);
            } else {
                XRaiseWindow(display, own);
            }
        });
    }

    // Set together with upper_, so a check of popup_ covers both.
    Window* popup_ = nullptr;
    Window* upper_ = nullptr;
    GdkWindow* root_ = nullptr;
    Atom stacking_atom_ = None;
};

}  // namespace

// Nothing is connected or hooked here; the methods look up the default display each time they need
// it.
std::unique_ptr<WindowSystem> gdk_window_system() { return std::make_unique<GdkWindowSystem>(); }

}  // namespace kavri::shell::x11
