#pragma once

namespace kavri::app {

class CommandTable;

// The commands the dispatcher answers itself without any other module.
void add_dispatcher_commands(CommandTable& table);

}  // namespace kavri::app
