/*
 * Builds the modules behind the page commands and registers their handlers in one table.
 * Construction runs in the order the members are declared, so the recorder finds its shell link
 * ready and coaching finds the bar's interface and the progress place. Only then does the body
 * fill the table, handing out references and addresses of these members. Nothing may therefore
 * move or be destroyed while a handler can still run.
 */
#include "app/program_commands.hpp"

#include "windows/bar_commands.hpp"
#include "app/desktop_commands.hpp"
#include "app/dispatcher_commands.hpp"
#include "app/permissions.hpp"
#include "app/plan_commands.hpp"
#include "windows/plan_ui.hpp"
#include "app/signin_commands.hpp"
#include "auth/auth.hpp"
#include "learning/progress_commands.hpp"
#include "platform/folders.hpp"
#include "recording/stop.hpp"
#include "shell/app.hpp"

namespace kavri::app {

// Parts is a by-value parameter that ends with the constructor, yet its reference members name
// objects of the caller. Captures such as the auth state bind to those objects, which must outlive
// this one.
ProgramCommands::ProgramCommands(ProgramParts parts)
    : painted_witness(stdout, parts.platform.open_screen_probe),
      table(parts.runtime),
      progress{.account_id = [&auth = parts.state.auth] { return auth::current_account_id(auth); },
               .data_dir = [] { return platform::data_dir(); }},
      recorder{
          .recording = parts.state.recording,
          .runtime = parts.runtime,
          .windows = recorder_link,
          .events = recorder_link,
          .shortcuts = parts.shortcuts,
          .desktop = parts.platform.desktop,
          .microphone_granted = [this] { return permission_status(privacy).microphone == PermissionStatus::granted; },
          .cache_folder = [identifier = parts.config.identifier]() -> std::expected<std::filesystem::path, std::string> {
              // The identifier is held in the closure itself, and the folder is looked up when the
              // recorder asks for it.
              return shell::user_folders(identifier).cache;
          },
          .sleep = {},
      },
      bar_module(parts.state.session, parts.shortcuts),
      coaching({.ui = bar_module.ui,
                .gate = parts.state.gate,
                .auth = parts.state.auth,
                .runtime = parts.runtime,
                .desktop = parts.platform.desktop,
                .pointer = parts.platform.pointer,
                .progress = progress}),
      update_module(parts.config, parts.state.pending, shell::user_folders(parts.config.identifier).cache / "updates",
                    parts.app) {
    add_dispatcher_commands(table);
    // The page's readiness flag, the bar's clears and the witness go in as pointers to members,
    // and the overlay window is looked up by label at each call, not now.
    add_painted_command(table, stdout, &overlay_ready, &bar_module.clears, &painted_witness,
                        [&ui = bar_module.ui] { return ui.window(kOverlayLabel); });
    add_signin_commands(table, parts.state.auth);
    learning::add_progress_commands(table, progress);
    add_desktop_commands(table, parts.platform.desktop);
    add_permission_commands(table, privacy);
    add_recording_commands(table, recorder);
    // Gives the shortcut side the same recorder that the recording commands use, so both act on
    // one recording state.
    parts.reactions.shortcut_stop_task = [this] { return recording::shortcut_stop_task(recorder); };
    add_restart_command(table, [&app = parts.app]() -> std::expected<void, std::string> {
        // The capture refers to the caller's pointer, not to its value now: a shell built after
        // this constructor is seen, and a call before that gets the error.
        if (app == nullptr) return std::unexpected(std::string("Kavri cannot restart itself."));
        return app->restart();
    });
    // The same gate goes to the bar commands, coaching and the plan desk.
    add_bar_commands(table, bar_module.ui, parts.state.gate);
    add_coaching_commands(table, coaching);
    add_explore_reactions(parts.reactions, coaching);
    add_plan_commands(table, parts.runtime,
                      {.session = &parts.state.session,
                       .gate = &parts.state.gate,
                       .ui = plan_ui(bar_module.ui),
                       .desktop = parts.platform.desktop,
                       // The input facility lives as long as the process; the desk only borrows it.
                       .input = std::shared_ptr<platform::Input>(&parts.platform.input, [](platform::Input*) {}),
                       .sleep = {}});
    update_module.add_commands(table);
}

}  // namespace kavri::app
