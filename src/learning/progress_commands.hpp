#pragma once
// The bar's synchronous progress commands: course_progress, reset_progress, mark_step_done.
#include <cstdio>

#include "learning/progress.hpp"

namespace kavri::app {
class CommandTable;
}

namespace kavri::learning {

// A step that could not be kept is refused with the sentence, and its detail goes to `errors`.
void add_progress_commands(app::CommandTable& table, ProgressPlace place, std::FILE* errors = stderr);

}  // namespace kavri::learning
