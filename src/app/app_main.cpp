/*
 * Runs the program from its command line to its exit code. A diagnostic switch prints its report
 * and returns early; otherwise the run time, shortcut registrar, managed states, configuration,
 * commands and shell are built in that order. Parts needed before the shell exists are tied to it
 * afterwards, through the links, the event relay and the reactions, and only then is the bar's
 * shortcut registered. Page commands go from the shell's invoke closure to the command table.
 * After the event loop ends, the sources of outside calls are stopped before the shell is
 * destroyed.
 */
#include "app/app_main.hpp"
#include "app/lasting_events.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/application.hpp"
#include "windows/bar_state.hpp"
#include "core/command_table.hpp"
#include "app/diagnostics.hpp"
#include "app/page_ready.hpp"
#include "app/program_commands.hpp"
#include "app/legacy_install.hpp"
#include "app/setup.hpp"
#include "core/shortcut_handler.hpp"
#include "app/signin_commands.hpp"
#include "app/switches.hpp"
#include "app/target_report.hpp"
#include "core/ui_thread.hpp"
#include "assets/store.hpp"
#include "capture/capture_target.hpp"
#include "capture/targets.hpp"
#include "config/context_thread.hpp"
#include "auth/auth.hpp"
#include "learning/progress.hpp"
#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"
#include "platform/launcher.hpp"
#include "shell/app.hpp"

namespace kavri::app {
namespace {

constexpr unsigned kWorkerThreads = 2;
constexpr unsigned kBlockingThreads = 4;
// Thirty seconds at most for the overlay page. The result of the wait is dropped, so the caller
// isn't told whether the page became ready or the time ran out.
constexpr std::chrono::milliseconds kOverlayPageWait{30000};

// Gives the exit code as well as printing, so callers can return it directly. A configuration
// error also ends with 101 but prints its text without this prefix.
int building_failed(const std::string& why) {
    fmt::print(stderr, "error while building kavri: {}\n", why);
    return 101;
}

void list_targets(const capture::Desktop& desktop) {
    for (const auto& t : capture::capture_targets(desktop)) {
        const TargetLine line{t.target.kind == wire::TargetKind::display, t.target.id, t.name, t.detail,
                              t.bounds.x, t.bounds.y, t.bounds.w, t.bounds.h, t.primary};
        std::fputs(format_target_line(line).c_str(), stdout);
    }
    std::fflush(stdout);
}

// Keeps the order of capture_targets and drops ids and names; setup receives positions and the
// primary mark only.
std::vector<TargetPlace> target_places(const capture::Desktop& desktop) {
    std::vector<TargetPlace> places;
    for (const auto& t : capture::capture_targets(desktop)) {
        places.push_back({t.bounds.x, t.bounds.y, t.bounds.w, t.bounds.h, t.primary});
    }
    return places;
}

}  // namespace

int app_main(Platform& platform) {
    const auto args = command_line();
    // These pointers refer into the strings of args, so args must stay alive and unchanged while
    // argv is used, which includes the later look for --ring.
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    switch (diagnostic_switch(argv)) {
        // Both diagnostics return before the run time, registrar or shell is created. act_check
        // returns nothing, so the exit code is 0 even when it printed an error.
        case Diagnostic::ActCheck: act_check(platform.input, platform.pointer, stdout); return 0;
        case Diagnostic::List: list_targets(platform.desktop); return 0;
        case Diagnostic::None: break;
    }
    // Only a run that may capture gets ready for it, and without reading the screen.
    (void)capture::warm_up(platform.desktop);

    // The registrar exists before the application; its handler reaches the application once built.
    Runtime runtime(kWorkerThreads, kBlockingThreads);
    // Captured by reference in the handler below and filled in later. The handler therefore sees
    // toggle_bar once it is assigned, and that assignment must stay ahead of registering the bar's
    // shortcut.
    ShortcutReactions reactions;
    auto shortcuts = platform.open_shortcuts([&](const shell::Shortcut& shortcut, const shell::ShortcutEvent& event) {
        on_global_shortcut(runtime, reactions, shortcut, event);
    });
    if (!shortcuts) return building_failed(shortcuts.error());

    // The sign-in state speaks to the pages through the relay once the shell exists; its session
    // file is read on first use.
    EventRelay auth_events;
    platform::GioLauncher browser;
    auth::AuthSetup auth_setup;
    auth_setup.emit = auth_events.emitter();
    auth_setup.session_path = [] { return auth::default_session_path(); };
    auth_setup.launcher = &browser;
    ManagedState state(runtime.executor(), std::move(auth_setup));

    auto config = config::build_context_on_thread(assets::embedded());
    if (!config) {
        fmt::print(stderr, "{}\n", config.error());
        return 101;
    }

    shell::App* running_app = nullptr;
    ProgramCommands commands({.runtime = runtime,
                              .state = state,
                              .platform = platform,
                              .shortcuts = **shortcuts,
                              .reactions = reactions,
                              .config = *config,
                              .app = running_app});
    CommandTable& table = commands.table;
    BarModule& bar_module = commands.bar_module;
    PageReady& overlay_ready = commands.overlay_ready;

    SetupParts setup_parts{
        .capture_targets = [&platform] { return target_places(platform.desktop); },
        .ring = has_switch(std::span<const char* const>(argv), "--ring"),
        .wait_overlay_page = [&overlay_ready] { (void)overlay_ready.wait_for(kOverlayPageWait); },
        .start_legacy_cleanup = {},
        .spawn_update_watch = {},
    };

    // Must come before the shell is created: the configuration, identifier included, is moved into
    // it there.
    const auto folders = shell::user_folders(config->identifier);

    setup_parts.spawn_update_watch = [&commands, &runtime] { commands.update_module.spawn_watch(runtime); };
    setup_parts.start_legacy_cleanup = [] { start_legacy_cleanup_thread(std::make_unique<platform::LinuxSystem>()); };
    // The closures hold references to locals declared above. Those locals are destroyed after the
    // shell, because destruction runs in reverse order; keep their declarations ahead of this one.
    auto shell = shell::App::create({
        .config = std::move(*config),
        .data_dir = folders.data,
        .cache_dir = folders.cache,
        .invoke =
            [&table](shell::Invocation invocation) {
                auto reply = invocation.reply;
                // Copied because the command string is moved into the call, yet is still needed
                // for the answer when dispatch finds no such command. The reply handle is likewise
                // captured by value, so the answer can outlive this closure.
                const std::string name = invocation.command;
                CommandCall call{std::move(invocation.command), std::move(invocation.window),
                                 std::move(invocation.args)};
                if (!table.dispatch(std::move(call), [reply](Answer answer) { reply.answer(std::move(answer)); })) {
                    reply.error(command_not_found(name));
                }
            },
        .setup =
            [&setup_parts, &bar_module](shell::App& app) -> std::expected<void, std::string> {
                // A failure here is returned as the setup's own error, and the rest of the setup
                // is not run.
                if (auto styled = prepare_bar_and_overlay(bar_module.ui); !styled) return styled;
                return setup(app, setup_parts);
            },
        .browser = &browser,
        .lasting_events = lasting_events(),
        // The bar closed by the window manager is dismissed, so that its state agrees.
        .close_requested =
            [&bar_module](shell::Window& window) {
                if (window.label() == kBarLabel) {
                    dismiss_logged(bar_module.ui);
                } else {
                    (void)window.hide();
                }
            },
    });
    if (!shell) return building_failed(shell.error());
    running_app = shell->get();
    bar_module.link.attach(**shell);
    commands.recorder_link.attach(**shell);
    reactions.toggle_bar = [&bar_module] {
        return run_on_ui_thread(bar_module.link, [&bar_module](shell::Poster&) { return ui_toggle_bar(bar_module.ui); });
    };

    Application application{**shell, state, runtime, **shortcuts};
    (void)application;
    auth_events.attach(shell->get());

    // The registrar's start: Alt+N for the life of the process.
    if (auto bar = (*shortcuts)->register_shortcut(kBarShortcut); !bar) return building_failed(bar.error());
    // Alt+N is ours, so no other Kavri runs: a temporary file of an atomic write in our folders was
    // left by one that ended while writing (the session's, a course's progress).
    if (const auto data = platform::data_dir()) {
        platform::remove_write_leftovers(*data);
        learning::remove_interrupted_saves(*data);
    }

    // Blocks until the event loop ends. The code is kept so that the shutdown steps can run before
    // it is returned.
    const int code = (*shell)->run();
    // Tasks and the registrar's thread reach the shell; they stop before it goes.
    shortcuts->reset();
    runtime.stop();
    auth_events.detach();
    return code;
}

}  // namespace kavri::app
