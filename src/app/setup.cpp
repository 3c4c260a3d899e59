#include "app/setup.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "shell/x11/window_style.hpp"
#include "windows/overlay_area.hpp"
#include "windows/place_window.hpp"
#include "wire/geometry.hpp"

namespace kavri::app {
namespace {

// The bar: a topmost tool window (no taskbar button comes with its configuration).
std::expected<void, std::string> prepare_spotlight(shell::App& app) {
    shell::Window* bar = app.window("spotlight");
    if (bar == nullptr) return std::unexpected(std::string("no spotlight"));
    (void)bar->set_always_on_top(true);
    return {};
}

std::expected<void, std::string> show_overlay(shell::App& app) {
    shell::Window* overlay = app.window("overlay");
    if (overlay == nullptr) return std::unexpected(std::string("no overlay"));
    return overlay->show_inactive();
}

// Starts a detached thread; the system's refusal ends the program, as every start-up failure does.
template <class Job>
void start_thread(const char* what, Job job) {
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error& e) {
        fmt::print(stderr, "failed to start the {} thread: {}\n", what, e.what());
        std::exit(101);
    }
}

}  // namespace

std::optional<TargetPlace> find_primary_target(std::vector<TargetPlace> targets) {
    for (auto& target : targets) {
        if (target.primary) return target;
    }
    return std::nullopt;
}

void ring_self_test(shell::App& app, double width, double height) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    app.emit("ring", shell::JsonText::of(wire::Ring{width / 2 - 110, height / 2 - 40, 220.0, 80.0, "overlay works"}));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    app.exit(0);
}

std::expected<void, std::string> setup(shell::App& app, const SetupParts& parts) {
    if (auto bar = prepare_spotlight(app); !bar) return bar;

    if (shell::Window* overlay = app.window("overlay"); overlay != nullptr) {
        const auto xid = overlay->x11_window();
        if (auto through = shell::x11::set_ignore_cursor_events(xid, true); !through) return through;
        if (auto unfocusable = shell::x11::set_focusable(xid, false); !unfocusable) return unfocusable;
        if (auto on_top = overlay->set_always_on_top(true); !on_top) return on_top;
        // Over the whole display, the window would cost every frame in full, however little is drawn.
        app.cover_only_drawn("overlay", std::make_unique<OverlayArea>());
        if (auto primary = find_primary_target(parts.capture_targets())) {
            if (auto placed = place_window(*overlay, primary->x, primary->y, primary->w, primary->h); !placed) {
                return placed;
            }
        }
        if (auto shown = show_overlay(app); !shown) return shown;
        // Showing a GTK window writes its WM hints afresh, so the focus hint is set once more.
        (void)shell::x11::set_focusable(xid, false);

        if (parts.ring) {
            if (auto primary = find_primary_target(parts.capture_targets())) {
                start_thread("overlay self-test", [&app, &parts, w = primary->w, h = primary->h] {
                    // A ring sent before the page listens would be lost.
                    if (parts.wait_overlay_page) parts.wait_overlay_page();
                    ring_self_test(app, w, h);
                });
            }
            return {};
        }
    }

    if (parts.start_legacy_cleanup) parts.start_legacy_cleanup();
    if (parts.spawn_update_watch) parts.spawn_update_watch();
    return {};
}

}  // namespace kavri::app
