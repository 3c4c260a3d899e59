#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace kavri::platform {

// A top-level window; its id (what a Target names) is the low 32 bits.
using WindowHandle = std::uint64_t;

inline std::uint32_t window_id(WindowHandle handle) { return static_cast<std::uint32_t>(handle & 0xffffffffu); }

// A rectangle in desktop pixels.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The visible frame (decorations included) in desktop pixels.
using WindowFrame = PixelRect;

// What decides whether a window counts as an application window.
struct WindowTraits {
    bool visible = false;        // shown, or minimised (a minimised window still counts as visible)
    bool cloaked = false;        // on another virtual desktop
    bool shell = false;          // the desktop, a panel or a dock
    bool tool = false;           // a utility, toolbar or menu window
    bool click_through = false;  // takes no pointer input
};

// What the window checks read of one window.
struct WindowState {
    std::uint32_t pid = 0;
    WindowFrame frame;
    bool minimised = false;
};

class Windows {
public:
    virtual ~Windows() = default;
    // The capture list: windows that can be captured, front-most first. Holds shown or
    // minimised windows with a non-empty frame that are not cloaked, leaves out the desktop
    // and untitled tool windows (a panel or dock excepted).
    virtual Result<std::vector<WindowHandle>> list_windows() = 0;
    // Every top-level window, front-most first, unfiltered.
    virtual Result<std::vector<WindowHandle>> stack() = 0;
    // The window that has the keyboard focus, when the system names one.
    virtual std::optional<WindowHandle> foreground() = 0;

    virtual Result<std::uint32_t> pid(WindowHandle window) = 0;
    virtual Result<WindowFrame> frame(WindowHandle window) = 0;
    virtual Result<bool> minimised(WindowHandle window) = 0;
    // The three above, with the first one's failure; a system that can tell them in one
    // look at the window does so.
    virtual Result<WindowState> state(WindowHandle window) {
        auto pid = this->pid(window);
        if (!pid) return failure(pid.error());
        auto frame = this->frame(window);
        if (!frame) return failure(frame.error());
        auto minimised = this->minimised(window);
        if (!minimised) return failure(minimised.error());
        return WindowState{*pid, *frame, *minimised};
    }
    virtual Result<std::string> app_name(WindowHandle window) = 0;
    virtual Result<std::string> title(WindowHandle window) = 0;
    // The full path of the executable of the window's process.
    virtual Result<std::string> exe_path(WindowHandle window) = 0;
    virtual WindowTraits traits(WindowHandle window) = 0;

    // The program's own process id.
    virtual std::uint32_t own_pid() = 0;
};

}  // namespace kavri::platform
