#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

namespace kavri::shell {

// Physical (device) pixels: logical pixels times the scale factor.
struct PhysicalPosition {
    int x = 0;
    int y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// One window of the configuration, hosting one page. UI thread only. A window closed by the user
// stays an object (its calls then fail with a sentence), so a pointer to it never dangles.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual bool is_open() const = 0;

    // Shows the window and gives it focus.
    virtual std::expected<void, std::string> show() = 0;
    // Shows the window without activating it.
    virtual std::expected<void, std::string> show_inactive() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> focus() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;

    // The outer position (frame included) and the inner (page) size.
    virtual PhysicalPosition position() const = 0;
    virtual PhysicalSize size() const = 0;
    virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
    virtual std::expected<void, std::string> set_size(PhysicalSize size) = 0;
    virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
    virtual double scale_factor() const = 0;
    // Clicks pass through the window to the windows below it.
    virtual std::expected<void, std::string> set_ignore_cursor_events(bool ignore) = 0;
    // An unfocusable window is never activated, by the program or by a click.
    virtual std::expected<void, std::string> set_focusable(bool focusable) = 0;
    virtual std::expected<void, std::string> set_visible_on_all_workspaces(bool on) = 0;
    // Starts moving the window with the mouse button that is held down on its page.
    virtual std::expected<void, std::string> start_dragging() = 0;

    // The page has drawn what it shows now since the window was last shown: a window that keeps
    // its last picture back after being shown again shows its page from here on, once its
    // picture is drawn throughout `opaque` (logical pixels: x, y, width, height), where the page
    // paints no clear pixel.
    virtual void page_drawn(std::optional<std::array<int, 4>> opaque) { (void)opaque; }
    // The page will change while the window is hidden: its next show keeps the window's last
    // picture back until the page reports a drawing (page_drawn).
    virtual void veil_next_show() {}

    // The X11 window id of the top-level window; 0 when closed.
    virtual unsigned long x11_window() const = 0;
};

}  // namespace kavri::shell
