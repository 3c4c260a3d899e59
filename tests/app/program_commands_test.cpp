/*
 * Builds the whole command table from fakes and compares its shapes with a list written by hand.
 * No command is dispatched, so what is checked is registration alone: name, kind and permitted
 * windows. The runtime, state, platform, shortcuts and configuration are made first because the
 * table is built from them. The comparison is done by name for readable failures, then as a whole.
 */
#include "app/program_commands.hpp"

#include <gtest/gtest.h>

#include "config/context_thread.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/recording_windows.hpp"

namespace {

using kavri::app::CommandTable;

// The program's whole table, wired as start-up wires it, against the list of commands: every
// name, whether it answers at once or as a task, and the windows whose pages may call it.
TEST(ProgramCommands, TheWiredTableHoldsEveryCommandWithItsKindAndWindows) {
    kavri::app::Runtime runtime(1, 1);
    kavri::app::ManagedState state(runtime.executor(), {});
    auto fake = std::make_shared<kavri::fakes::FakeDesktop>();
    // One fake serves as input, pointer and desktop. The two open functions stay empty, so
    // building the table must not depend on calling them.
    kavri::app::Platform platform{.input = *fake, .pointer = *fake, .desktop = kavri::fakes::desktop_of(fake),
                                  .open_shortcuts = {}, .open_screen_probe = {}};
    kavri::fakes::Journal journal;
    kavri::fakes::JournalShortcuts shortcuts(journal);
    kavri::app::ShortcutReactions reactions;
    // The result can hold an error instead of a configuration, so it is checked before it is
    // dereferenced below.
    auto config = kavri::config::build_context_on_thread({});
    ASSERT_TRUE(config) << config.error();
    // The table is built with no application object, so registration must not dereference this
    // pointer.
    kavri::shell::App* no_app = nullptr;
    kavri::app::ProgramCommands commands({.runtime = runtime,
                                          .state = state,
                                          .platform = platform,
                                          .shortcuts = shortcuts,
                                          .reactions = reactions,
                                          .config = *config,
                                          .app = no_app});

    // Window lists are compared element by element, so their order counts: {"recctl", "main"} does
    // not equal {"main", "recctl"}. recorder has the same content as main and just marks the
    // recording commands.
    const std::vector<std::string> bar{"spotlight"}, main{"main"}, overlay{"overlay"}, recorder{"main"},
        control{"recctl", "main"}, both{"spotlight", "main"};
    constexpr bool task = true, sync = false;
    // Kept in alphabetical order, because the last check compares it with the table's own list
    // position by position. A new command goes in at its sorted place, and the count below rises
    // with it.
    const std::vector<CommandTable::Shape> expected = {
        {"access_token", task, main},
        {"ask", task, bar},
        {"ask_capture_permission", sync, main},
        {"auth_state", task, main},
        {"can_click", sync, main},
        {"capture_permission", sync, main},
        {"check_attempt", task, bar},
        {"check_for_update", task, main},
        {"course_card", task, bar},
        {"course_outline", task, bar},
        {"course_progress", sync, both},
        {"courses", task, bar},
        {"dismiss", sync, bar},
        {"drag_spotlight", sync, bar},
        {"install_update", task, main},
        {"mark_step_done", sync, bar},
        {"open_accessibility_settings", sync, main},
        {"open_capture_settings", sync, main},
        {"open_permission_settings", sync, main},
        {"open_spotlight", sync, main},
        {"painted", sync, overlay},
        {"perform_plan", task, bar},
        {"permissions_state", sync, main},
        {"preview_plan", task, bar},
        {"recording_cancel", task, control},
        {"recording_discard", sync, recorder},
        {"recording_drag_control", sync, control},
        {"recording_sources", sync, recorder},
        {"recording_start", task, recorder},
        {"recording_status", sync, control},
        {"recording_stop", task, control},
        {"recording_thumbnail", task, recorder},
        {"request_permission", sync, main},
        {"reset_password", task, main},
        {"reset_progress", sync, both},
        {"resize_spotlight", sync, bar},
        {"restart_app", sync, main},
        {"ring_again", sync, bar},
        {"service_health", task, main},
        {"show_library", sync, bar},
        {"sign_in", task, main},
        {"sign_in_with_google", task, main},
        {"sign_out", task, main},
        {"sign_up", task, main},
        {"start_explore", sync, bar},
        {"step", task, bar},
        {"targets", sync, bar},
    };
    ASSERT_EQ(expected.size(), 47u) << "the list itself";
    const auto wired = commands.table.shapes();
    // Compared one by one, so that a failure names the command.
    for (const auto& want : expected) {
        const auto got = std::ranges::find(wired, want.name, &CommandTable::Shape::name);
        // This has to end the test, since the lines after it dereference the iterator.
        ASSERT_NE(got, wired.end()) << want.name << " is not wired";
        EXPECT_EQ(got->task, want.task) << want.name;
        EXPECT_EQ(got->windows, want.windows) << want.name;
    }
    // The loop looks up only the names in the list; this also catches a command that is wired but
    // not listed, or a different order.
    EXPECT_EQ(wired, expected);
}

}  // namespace
