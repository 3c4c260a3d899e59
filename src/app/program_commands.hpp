#pragma once

// Every page command of the program, wired to the modules that carry them, as start-up builds
// them: one place, so that a test can hold the whole table against the list of commands.
#include "app/app_main.hpp"
#include "app/application.hpp"
#include "windows/bar_module.hpp"
#include "app/coaching_commands.hpp"
#include "core/command_table.hpp"
#include "app/page_ready.hpp"
#include "app/painted_witness.hpp"
#include "app/recording_commands.hpp"
#include "core/shortcut_handler.hpp"
#include "app/update_commands.hpp"
#include "config/config.hpp"
#include "learning/progress.hpp"
#include "platform/privacy_settings.hpp"
#include "recording/host.hpp"

namespace kavri::app {

struct ProgramParts {
    Runtime& runtime;
    ManagedState& state;
    Platform& platform;
    shell::Shortcuts& shortcuts;
    ShortcutReactions& reactions;
    const config::Config& config;
    // The running shell once it is built (restart, updates); null before.
    shell::App* const& app;
};

// Holds the modules behind the commands for the life of the process; the table borrows them.
class ProgramCommands {
public:
    explicit ProgramCommands(ProgramParts parts);
    ProgramCommands(const ProgramCommands&) = delete;
    ProgramCommands& operator=(const ProgramCommands&) = delete;

    // Before the table, whose commands write through it: it goes after them.
    PaintedWitness painted_witness;
    CommandTable table;
    PageReady overlay_ready;
    learning::ProgressPlace progress;
    platform::NoPrivacySettings privacy;
    RecorderShellLink recorder_link;
    recording::Host recorder;
    BarModule bar_module;
    Coaching coaching;
    UpdateModule update_module;
};

}  // namespace kavri::app
