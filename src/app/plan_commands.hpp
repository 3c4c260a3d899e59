#pragma once

#include "interaction/plan_commands.hpp"

namespace kavri::app {

class CommandTable;
class Runtime;

// `preview_plan` and `perform_plan`: their arguments read in order, their work (which blocks its
// thread while the gesture plays) on the run time's blocking pool.
void add_plan_commands(CommandTable& table, Runtime& runtime, interaction::PlanDesk desk);

}  // namespace kavri::app
