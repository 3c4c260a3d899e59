#pragma once

#include <expected>
#include <functional>
#include <string>

namespace kavri::capture {
struct Desktop;
}

namespace kavri::app {

class CommandTable;

// `targets` and `recording_sources`: the displays and windows the bar can capture and the
// recorder can record, read afresh on every call; the lists may be empty, the commands never fail.
void add_desktop_commands(CommandTable& table, const capture::Desktop& desktop);

// `restart_app`: the shell's restart. A restart that happens writes no answer (the process
// ends); one that cannot happen answers its sentence instead of leaving the page waiting.
using Restart = std::function<std::expected<void, std::string>()>;
void add_restart_command(CommandTable& table, Restart restart);

}  // namespace kavri::app
