#pragma once
// The update commands of the pages, each a task on the run time, and the program's updater
// wired to the running shell.
#include <filesystem>
#include <memory>

#include "config/config.hpp"
#include "platform/installer.hpp"
#include "updates/check.hpp"
#include "updates/feed_updater.hpp"

namespace kavri::shell {
class App;
}

namespace kavri::app {

class CommandTable;
class Runtime;

struct UpdateCommands {
    updates::Context context;
    updates::Progress progress;  // "update-progress" to every window
    updates::Restart restart;    // the shell's restart, on the UI thread
};

void add_update_commands(CommandTable& table, UpdateCommands commands);

// The feed and key of the built-in configuration; a verified package is staged below
// `staging_root` and started as the installer, which then replaces this program. Events, the
// restart and the program's end reach the shell through `app` once it is set.
class UpdateModule {
public:
    UpdateModule(const config::Config& config, updates::Pending& pending, std::filesystem::path staging_root,
                 shell::App* const& app);
    UpdateModule(const UpdateModule&) = delete;
    UpdateModule& operator=(const UpdateModule&) = delete;

    void add_commands(CommandTable& table) const;
    // The setup hook's update task, spawned once and never awaited.
    void spawn_watch(Runtime& runtime) const;

private:
    shell::App* const& app_;
    platform::PosixInstallerLauncher installer_;
    updates::FeedSettings feed_;
    updates::Context context_;
};

}  // namespace kavri::app
