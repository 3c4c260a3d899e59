#pragma once
// The update commands of the pages, each a task on the run time.
#include "updates/check.hpp"

namespace kavri::app {

class CommandTable;

struct UpdateCommands {
    updates::Context context;
    updates::Progress progress;  // "update-progress" to every window
    updates::Restart restart;    // the shell's restart, on the UI thread
};

void add_update_commands(CommandTable& table, UpdateCommands commands);

}  // namespace kavri::app
