#pragma once

#include "config/config.hpp"
#include "platform/launcher.hpp"
#include "shell/drawn_area.hpp"
#include "shell/events.hpp"
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::shell {

class App;

// Runs once on the UI thread right after the windows exist; a failure ends the program.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

struct AppOptions {
    config::Config config;
    std::filesystem::path data_dir;   // per-user data folder (web storage lives below it)
    std::filesystem::path cache_dir;  // per-user cache folder (holds the recordings folder)
    InvokeHandler invoke;             // the program's commands; none: every command is "not found"
    SetupHook setup;
    platform::Launcher* browser = nullptr;  // opens the links that the user follows out of our pages
    // The events that state something lasting: each window keeps the latest payload of each and
    // hands it to a page that listens for it later, or again after a reload.
    std::vector<std::string> lasting_events;
    // UI thread: the user closed a window through the window manager. The window is never
    // destroyed for it; none: it is hidden.
    std::function<void(Window&)> close_requested;
};

// The web-view application shell: GTK 3 windows hosting WebKitGTK views, the page API bridge,
// the kavri:// and kavri-asset:// schemes and the UI-thread event loop. Closing a window only
// hides it; Ctrl+Q in a framed window (the one with a taskbar button) ends the program.
class App final : public Shell {
public:
    // Main thread. Fails with the shell's description when GTK cannot start (no display).
    static std::expected<std::unique_ptr<App>, std::string> create(AppOptions options);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // UI thread. Creates the windows in configuration order and runs the setup hook.
    std::expected<void, std::string> start();
    // UI thread. start() if not yet done, then the event loop until exit(); returns the exit code.
    // A failing setup hook is reported on standard error and gives 101.
    int run();
    // Any thread: ends the event loop; run() returns `code`.
    void exit(int code) override;
    // UI thread: starts the program again with the same arguments, then ends this event loop
    // (run() returns 0). Fails, and keeps running, when the new process cannot be started.
    std::expected<void, std::string> restart();

    bool post(Task task) override;
    bool is_ui_thread() const override;

    void emit(std::string_view event, const JsonText& payload) override;
    bool emit_to(std::string_view label, std::string_view event, const JsonText& payload) override;
    // The same with a payload already written as JSON text; the text must be one valid JSON value.
    bool emit_text_to(std::string_view label, std::string_view event, std::string json_text);

    // UI thread. The open window with that label, or null.
    Window* window(std::string_view label) override;
    // The window `label` covers from now on only the part of its area that `drawn` tells from
    // the events sent to it. UI thread.
    void cover_only_drawn(std::string_view label, std::unique_ptr<DrawnArea> drawn);

    const config::Config& config() const;
    const std::filesystem::path& recordings_dir() const;

    struct Impl;

private:
    explicit App(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The per-user data and cache folders named after the identifier ($XDG_DATA_HOME, $XDG_CACHE_HOME).
struct UserFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};
UserFolders user_folders(std::string_view identifier);

}  // namespace kavri::shell
