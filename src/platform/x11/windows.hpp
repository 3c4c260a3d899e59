#pragma once
#include <optional>

#include "platform/windows.hpp"

namespace kavri::platform::x11 {

// Top-level windows through EWMH (_NET_CLIENT_LIST_STACKING, _NET_WM_PID, _NET_WM_STATE,
// _NET_FRAME_EXTENTS, _NET_WM_WINDOW_TYPE); without a window manager, the mapped children
// of the root window stand in.
class X11Windows final : public Windows {
public:
    // `own_pid` replaces the process's own id (tests act as another program).
    explicit X11Windows(std::optional<std::uint32_t> own_pid = std::nullopt);

    Result<std::vector<WindowHandle>> list_windows() override;
    Result<std::vector<WindowHandle>> stack() override;
    std::optional<WindowHandle> foreground() override;
    Result<std::uint32_t> pid(WindowHandle window) override;
    Result<WindowFrame> frame(WindowHandle window) override;
    Result<bool> minimised(WindowHandle window) override;
    Result<WindowState> state(WindowHandle window) override;
    Result<std::string> app_name(WindowHandle window) override;
    Result<std::string> title(WindowHandle window) override;
    Result<std::string> exe_path(WindowHandle window) override;
    WindowTraits traits(WindowHandle window) override;
    std::uint32_t own_pid() override { return own_pid_; }

private:
    std::uint32_t own_pid_;
};

}  // namespace kavri::platform::x11
