#include "app/dispatcher_commands.hpp"

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "app/page_ready.hpp"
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

}  // namespace

void add_dispatcher_commands(CommandTable& table) {
    // Screen capture and synthetic input need no grant on this system.
    add_constant(table, "can_click", true);
    add_constant(table, "capture_permission", shell::JsonText::of(wire::CapturePermission{true, false}));
    add_constant(table, "ask_capture_permission", shell::JsonText::of(wire::CapturePermission{true, true}));
    add_constant(table, "open_accessibility_settings", nullptr);
    add_constant(table, "open_capture_settings", nullptr);
}

void add_painted_command(CommandTable& table, std::FILE* out, PageReady* overlay_ready, OverlayClears* clears) {
    table.add_sync("painted", windows_for("painted"), [out, overlay_ready, clears](const CommandCall& call) -> std::optional<Answer> {
        const wire::Args args(call.name, call.payload);
        auto what = args.required<std::string>("what");
        if (!what) return std::unexpected(what.error());
        fmt::print(out, "overlay painted: {}\n", *what);
        std::fflush(out);
        if (overlay_ready != nullptr && *what == "ready") overlay_ready->set();
        if (clears != nullptr && *what == "ready") clears->page_loaded();
        if (clears != nullptr && *what == "clear") clears->drawn();
        // An answer's ring is its last step; what the question's work freed goes back.
        if (what->starts_with("ring ")) shell::return_free_memory();
        return nlohmann::json(nullptr);
    });
}

}  // namespace kavri::app
