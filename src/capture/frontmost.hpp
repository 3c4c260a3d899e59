#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows.hpp"

namespace kavri::capture {

// The application window the user works in.
struct FrontWindow {
    std::string app;
    std::string path;
    std::string title;
    std::uint32_t pid = 0;
    std::uint32_t id = 0;
    bool operator==(const FrontWindow&) const = default;
};

inline constexpr std::size_t max_stack_walk = 4096;

// The foreground window when it is an application window of another process, otherwise the
// first such window from the top of the stack.
std::optional<FrontWindow> frontmost_window(platform::Windows& windows, std::uint32_t own_pid);

bool is_app_window(platform::Windows& windows, platform::WindowHandle window, std::uint32_t own_pid, bool strict);

FrontWindow describe_window(platform::Windows& windows, platform::WindowHandle window);

// "…/My_App.EXE" gives "My App".
std::string app_name_from_exe(std::string_view path);

}  // namespace kavri::capture
