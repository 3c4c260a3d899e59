#pragma once
// The bar's synchronous progress commands: course_progress, reset_progress, mark_step_done.
#include "learning/progress.hpp"

namespace kavri::app {
class CommandTable;
}

namespace kavri::learning {

void add_progress_commands(app::CommandTable& table, ProgressPlace place);

}  // namespace kavri::learning
