/*
 * Registers three synchronous commands: two answer with a desktop query turned into JSON text, and
 * one runs a restart supplied by the caller. The first two handlers keep only a reference to
 * `desktop`, so it must outlive the table.
 */
#include "app/desktop_commands.hpp"

#include "core/command_table.hpp"
#include "capture/targets.hpp"
#include "wire/codec.hpp"

namespace kavri::app {
void add_desktop_commands(CommandTable& table, const capture::Desktop& desktop) {
    table.add_sync("targets", windows_for("targets"), [&desktop](const CommandCall&) -> std::optional<Answer> {
        return shell::JsonText::of(capture::capture_targets(desktop));
    });
    table.add_sync("recording_sources", windows_for("recording_sources"),
                   [&desktop](const CommandCall&) -> std::optional<Answer> {
                       return shell::JsonText::of(capture::recording_sources(desktop));
                   });
}

void add_restart_command(CommandTable& table, Restart restart) {
    table.add_sync("restart_app", windows_for("restart_app"),
                   [restart = std::move(restart)](const CommandCall&) -> std::optional<Answer> {
                       // Calling an empty std::function throws, so a missing restart becomes an
                       // error sentence and takes the same path as a failed one.
                       auto restarted = restart ? restart() : std::unexpected(std::string("Kavri cannot restart itself."));
                       if (!restarted) return std::unexpected(restarted.error());
                       return std::nullopt;
                   });
}

}  // namespace kavri::app
