#pragma once

#include <cstdint>
#include <optional>

namespace kavri::shell {

class Window;

// A rectangle of the desktop in physical pixels.
struct DesktopRect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
};

// One monitor: its whole area, its work area (without panels) and its scale.
struct MonitorInfo {
    int id = 0;  // the monitor's number on its display
    DesktopRect monitor;
    DesktopRect work;
    double scale = 1.0;
    friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

// What the bar and the overlay need of the desktop beyond their own windows: the active window,
// handing activation back, the pointer and the monitors. UI thread only. X11 window ids; 0 = none.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    virtual unsigned long active_window() const = 0;
    // The process that owns a top-level window, when it says.
    virtual std::optional<std::uint32_t> window_pid(unsigned long window) const = 0;
    virtual bool window_exists(unsigned long window) const = 0;
    // Asks the window manager to activate the window (and so give it keyboard focus).
    virtual void activate(unsigned long window) = 0;

    virtual std::optional<DesktopRect> pointer() const = 0;  // w = h = 0
    virtual std::optional<MonitorInfo> monitor_at(int x, int y) const = 0;  // nearest monitor
    virtual std::optional<MonitorInfo> monitor_of(const DesktopRect& rect) const = 0;  // largest overlap

    // A tool window: no taskbar or pager entry, kept above the others, of the utility type.
    virtual void style_tool_window(Window& window) = 0;
    // A popup the window manager never frames or focuses, so clicks pass through its empty
    // input shape to the window below.
    virtual void style_overlay_popup(Window& window) = 0;
    // Puts a shown window above every other; nobody keeps a popup there once others are raised.
    virtual void raise(Window& window) = 0;
    // Puts a shown popup above every other window but `upper`, which stays above it, and puts it
    // back there whenever the window manager restacks its windows (a window raised, `upper`
    // shown). Until `upper` is on screen the popup is simply on top.
    virtual void keep_popup_under(Window& popup, Window& upper) = 0;
};

}  // namespace kavri::shell
