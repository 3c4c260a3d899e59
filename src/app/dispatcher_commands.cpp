#include "app/dispatcher_commands.hpp"

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "app/page_ready.hpp"
#include "app/painted_witness.hpp"
#include "shell/window.hpp"
#include "windows/overlay_clears.hpp"
#include "shell/rendering.hpp"
#include "wire/args.hpp"
#include "wire/desktop.hpp"

namespace kavri::app {
namespace {

void add_constant(CommandTable& table, const char* name, shell::JsonText value) {
    table.add_sync(name, windows_for(name), [value = std::move(value)](const CommandCall&) -> std::optional<Answer> {
        return value;
    });
}

// Four points on a ring's border, the middle of each side, where windows are placed; none for a
// report that names no ring. `what` is "ring x,y wxh" in the overlay's page pixels, which count
// from the overlay's position (its whole area's, when its window covers only a part of it).
std::vector<platform::PlacedPoint> ring_border(std::string_view what, const shell::Window& overlay) {
    int x = 0, y = 0, w = 0, h = 0;
    const std::string text(what);
    if (std::sscanf(text.c_str(), "ring %d,%d %dx%d", &x, &y, &w, &h) != 4 || w < 6 || h < 6) return {};
    const double k = overlay.scale_factor();
    const shell::PhysicalPosition at = overlay.position();
    // The border is 3 page pixels wide from the ring's edge; one pixel in lies inside it
    // whatever the rounding of the reported box.
    const auto placed = [&](double px, double py) {
        return platform::PlacedPoint{at.x + static_cast<int>(px * k), at.y + static_cast<int>(py * k)};
    };
    return {placed(x + 1, y + h / 2.0), placed(x + w - 2, y + h / 2.0), placed(x + w / 2.0, y + 1),
            placed(x + w / 2.0, y + h - 2)};
}

}  // namespace

void add_dispatcher_commands(CommandTable& table) {
    // Screen capture and synthetic input need no grant on this system.
    add_constant(table, "can_click", true);
    add_constant(table, "capture_permission", shell::JsonText::of(wire::CapturePermission{true, false}));
    add_constant(table, "ask_capture_permission", shell::JsonText::of(wire::CapturePermission{true, true}));
    add_constant(table, "open_accessibility_settings", nullptr);
    add_constant(table, "open_capture_settings", nullptr);
}

void add_painted_command(CommandTable& table, std::FILE* out, PageReady* overlay_ready, OverlayClears* clears,
                         PaintedWitness* witness, std::function<shell::Window*()> overlay) {
    table.add_sync("painted", windows_for("painted"), [out, overlay_ready, clears, witness, overlay = std::move(overlay)](
                                                          const CommandCall& call) -> std::optional<Answer> {
        const wire::Args args(call.name, call.payload);
        auto what = args.required<std::string>("what");
        if (!what) return std::unexpected(what.error());
        const std::string line = fmt::format("overlay painted: {}", *what);
        shell::Window* window = witness != nullptr && overlay && what->starts_with("ring ") ? overlay() : nullptr;
        if (auto points = window != nullptr ? ring_border(*what, *window) : std::vector<platform::PlacedPoint>{};
            !points.empty()) {
            witness->write_when_seen(line, window->x11_window(), std::move(points));
        } else {
            fmt::print(out, "{}\n", line);
            std::fflush(out);
        }
        if (overlay_ready != nullptr && *what == "ready") overlay_ready->set();
        if (clears != nullptr && *what == "ready") clears->page_loaded();
        if (clears != nullptr && *what == "clear") clears->drawn();
        // An answer's ring is its last step; what the question's work freed goes back.
        if (what->starts_with("ring ")) shell::return_free_memory();
        return nlohmann::json(nullptr);
    });
}

}  // namespace kavri::app
