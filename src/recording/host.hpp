#pragma once
// What the recording operations reach the rest of the program through (the application handle):
// windows by label, events to every page, the shortcut registrar, the run time, the desktop, the
// microphone's grant, the cache folder and the clock.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "capture/desktop.hpp"
#include "recording/recording.hpp"
#include "shell/shortcuts.hpp"

namespace kavri::app {
class Runtime;
}

namespace kavri::recording {

using Outcome = std::expected<void, std::string>;

inline constexpr std::string_view kControlLabel = "recctl";
inline constexpr std::string_view kMainLabel = "main";

enum class WindowOp : std::uint8_t { show, hide, unminimize, focus, always_on_top, start_dragging };

// The shell's window operations by label. Called off the UI thread an operation is queued to
// it in call order and not waited for; it then fails only when it cannot be delivered.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual bool exists(std::string_view label) = 0;
    // Moves the window's top-left corner to a desktop point.
    virtual Outcome move_to(std::string_view label, double x, double y) = 0;
    virtual Outcome apply(std::string_view label, WindowOp op) = 0;
};

// Events to every page, the payload already written as JSON text (records keep their key order).
class PageEvents {
public:
    virtual ~PageEvents() = default;
    virtual void send_all(std::string_view event, std::string json_text) = 0;
};

struct Host {
    Recording& recording;
    app::Runtime& runtime;
    WindowOps& windows;
    PageEvents& events;
    shell::Shortcuts& shortcuts;
    const capture::Desktop& desktop;
    // The microphone's grant, read afresh on every start.
    std::function<bool()> microphone_granted;
    // The program's per-user cache folder, or the reason it cannot be found.
    std::function<std::expected<std::filesystem::path, std::string>()> cache_folder;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Waits without holding a worker; tests make it instant or hold it.
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
    std::FILE* errors = stderr;
};

}  // namespace kavri::recording
