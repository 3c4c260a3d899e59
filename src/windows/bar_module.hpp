#pragma once

// The bar and overlay closures wired to the running shell.
#include <memory>
#include <unistd.h>

#include "windows/bar_window.hpp"
#include "windows/ui_windows.hpp"
#include "shell/app.hpp"
#include "shell/x11/window_system.hpp"
#include "platform/x11/screen_probe.hpp"

namespace kavri::app {

// Events and posting through the shell, once it is attached; before that nothing is sent and
// nothing can be posted.
class ShellLink final : public EventSink, public shell::Poster {
public:
    void attach(shell::App& app) { app_ = &app; }
    shell::App* app() const { return app_; }

    bool send(std::string_view label, std::string_view event, std::string json_text) override {
        return app_ != nullptr && app_->emit_text_to(label, event, std::move(json_text));
    }
    bool post(shell::Task task) override { return app_ != nullptr && app_->post(std::move(task)); }
    bool is_ui_thread() const override { return app_ != nullptr && app_->is_ui_thread(); }

private:
    shell::App* app_ = nullptr;
};

struct BarModule {
    ShellLink link;
    std::unique_ptr<shell::WindowSystem> system = shell::x11::gdk_window_system();
    BarData bar;
    OverlayClears clears;
    platform::x11::X11ScreenProbe probe;
    UiWindows ui;

    BarModule(SessionState& session, shell::Shortcuts& shortcuts)
        : ui{.window = [this](std::string_view label) -> shell::Window* {
                 return link.app() != nullptr ? link.app()->window(label) : nullptr;
             },
             .system = *system,
             .events = link,
             .session = session,
             .shortcuts = shortcuts,
             .poster = link,
             .bar = bar,
             .own_pid = static_cast<std::uint32_t>(::getpid()),
             .clears = &clears,
             .probe = &probe} {}
    BarModule(const BarModule&) = delete;
    BarModule& operator=(const BarModule&) = delete;
};

// UI thread, in the setup hook before the overlay is placed and shown: the bar becomes a topmost
// tool window, the overlay a popup that the window manager leaves alone and that stays on top
// of every window but the bar.
inline Outcome prepare_bar_and_overlay(UiWindows& ui) {
    if (auto bar = prepare_spotlight(ui); !bar) return bar;
    if (shell::Window* overlay = ui.window(kOverlayLabel)) {
        ui.system.style_overlay_popup(*overlay);
        if (shell::Window* bar = ui.window(kBarLabel)) ui.system.keep_popup_under(*overlay, *bar);
    }
    return {};
}

}  // namespace kavri::app
