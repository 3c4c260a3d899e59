#include "app/app_main.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/application.hpp"
#include "app/bar_commands.hpp"
#include "app/bar_module.hpp"
#include "app/bar_state.hpp"
#include "app/coaching_commands.hpp"
#include "app/command_table.hpp"
#include "app/diagnostics.hpp"
#include "app/page_ready.hpp"
#include "app/desktop_commands.hpp"
#include "app/dispatcher_commands.hpp"
#include "app/legacy_install.hpp"
#include "app/plan_commands.hpp"
#include "app/permissions.hpp"
#include "app/plan_ui.hpp"
#include "app/recording_commands.hpp"
#include "app/setup.hpp"
#include "app/signin_commands.hpp"
#include "app/shortcut_handler.hpp"
#include "app/switches.hpp"
#include "app/target_report.hpp"
#include "app/update_commands.hpp"
#include "app/ui_thread.hpp"
#include "assets/store.hpp"
#include "capture/targets.hpp"
#include "config/context_thread.hpp"
#include "auth/auth.hpp"
#include "learning/progress_commands.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"
#include "platform/launcher.hpp"
#include "platform/privacy_settings.hpp"
#include "recording/stop.hpp"
#include "shell/app.hpp"

namespace kavri::app {
namespace {

constexpr unsigned kWorkerThreads = 2;
constexpr unsigned kBlockingThreads = 4;
constexpr std::chrono::milliseconds kOverlayPageWait{30000};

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
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    switch (diagnostic_switch(argv)) {
        case Diagnostic::ActCheck: act_check(platform.input, platform.pointer, stdout); return 0;
        case Diagnostic::List: list_targets(platform.desktop); return 0;
        case Diagnostic::None: break;
    }

    // The registrar exists before the application; its handler reaches the application once built.
    Runtime runtime(kWorkerThreads, kBlockingThreads);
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

    CommandTable table(runtime);
    add_dispatcher_commands(table);
    PageReady overlay_ready;
    add_painted_command(table, stdout, &overlay_ready);
    add_signin_commands(table, state.auth);
    const learning::ProgressPlace progress{.account_id = [&state] { return auth::current_account_id(state.auth); },
                                           .data_dir = [] { return platform::data_dir(); }};
    learning::add_progress_commands(table, progress);
    add_desktop_commands(table, platform.desktop);
    platform::NoPrivacySettings privacy;
    add_permission_commands(table, privacy);
    RecorderShellLink recorder_link;
    recording::Host recorder{
        .recording = state.recording,
        .runtime = runtime,
        .windows = recorder_link,
        .events = recorder_link,
        .shortcuts = **shortcuts,
        .desktop = platform.desktop,
        .microphone_granted = [&privacy] { return permission_status(privacy).microphone == PermissionStatus::granted; },
        .cache_folder = [identifier = config->identifier]() -> std::expected<std::filesystem::path, std::string> {
            return shell::user_folders(identifier).cache;
        },
    };
    add_recording_commands(table, recorder);
    reactions.shortcut_stop_task = [&recorder] { return recording::shortcut_stop_task(recorder); };
    shell::App* running_app = nullptr;
    add_restart_command(table, [&running_app]() -> std::expected<void, std::string> {
        if (running_app == nullptr) return std::unexpected(std::string("Kavri cannot restart itself."));
        return running_app->restart();
    });
    BarModule bar_module(state.session, **shortcuts);
    add_bar_commands(table, bar_module.ui, state.gate);
    Coaching coaching({.ui = bar_module.ui,
                       .gate = state.gate,
                       .auth = state.auth,
                       .runtime = runtime,
                       .desktop = platform.desktop,
                       .pointer = platform.pointer,
                       .progress = progress});
    add_coaching_commands(table, coaching);
    add_explore_reactions(reactions, coaching);
    add_plan_commands(table, runtime,
                      {.session = &state.session,
                       .gate = &state.gate,
                       .ui = plan_ui(bar_module.ui),
                       .desktop = platform.desktop,
                       // The input facility lives as long as the process; the desk only borrows it.
                       .input = std::shared_ptr<platform::Input>(&platform.input, [](platform::Input*) {}),
                       .sleep = {}});

    SetupParts setup_parts{
        .capture_targets = [&platform] { return target_places(platform.desktop); },
        .ring = has_switch(std::span<const char* const>(argv), "--ring"),
        .wait_overlay_page = [&overlay_ready] { (void)overlay_ready.wait_for(kOverlayPageWait); },
        .start_legacy_cleanup = {},
        .spawn_update_watch = {},
    };

    const auto folders = shell::user_folders(config->identifier);

    UpdateModule update_module(*config, state.pending, folders.cache / "updates", running_app);
    update_module.add_commands(table);
    setup_parts.spawn_update_watch = [&update_module, &runtime] { update_module.spawn_watch(runtime); };
    setup_parts.start_legacy_cleanup = [] { start_legacy_cleanup_thread(std::make_unique<platform::LinuxSystem>()); };
    auto shell = shell::App::create({
        .config = std::move(*config),
        .data_dir = folders.data,
        .cache_dir = folders.cache,
        .invoke =
            [&table](shell::Invocation invocation) {
                auto reply = invocation.reply;
                const std::string name = invocation.command;
                CommandCall call{std::move(invocation.command), std::move(invocation.window),
                                 std::move(invocation.args)};
                if (!table.dispatch(std::move(call), [reply](Answer answer) { reply.answer(std::move(answer)); })) {
                    reply.error(command_not_found(name));
                }
            },
        .setup =
            [&setup_parts, &bar_module](shell::App& app) -> std::expected<void, std::string> {
                if (auto styled = prepare_bar_and_overlay(bar_module.ui); !styled) return styled;
                return setup(app, setup_parts);
            },
        .browser = &browser,
    });
    if (!shell) return building_failed(shell.error());
    running_app = shell->get();
    bar_module.link.attach(**shell);
    recorder_link.attach(**shell);
    reactions.toggle_bar = [&bar_module] {
        return run_on_ui_thread(bar_module.link, [&bar_module](shell::Poster&) { return ui_toggle_bar(bar_module.ui); });
    };

    Application application{**shell, state, runtime, **shortcuts};
    (void)application;
    auth_events.attach(shell->get());

    // The registrar's start: Alt+N for the life of the process.
    if (auto bar = (*shortcuts)->register_shortcut(kBarShortcut); !bar) return building_failed(bar.error());

    const int code = (*shell)->run();
    // Tasks and the registrar's thread reach the shell; they stop before it goes.
    shortcuts->reset();
    runtime.stop();
    auth_events.detach();
    return code;
}

}  // namespace kavri::app
