// The recorder through the real shell under a private Xvfb: the program's own pages, the command
// table, the window layer and the events, with the desktop read from the X server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/command_table.hpp"
#include "app/desktop_commands.hpp"
#include "app/recording_commands.hpp"
#include "core/runtime.hpp"
#include "assets/store.hpp"
#include "config/config.hpp"
#include "fakes/xvfb.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/input.hpp"
#include "platform/x11/screens.hpp"
#include "platform/x11/windows.hpp"
#include "recording/control.hpp"
#include "recording/host.hpp"
#include "shell/app.hpp"
#include "shell/gtk_window.hpp"
#include "shell/page_driver.hpp"

namespace {

namespace fs = std::filesystem;
using kavri_test::js;
using kavri_test::spin_until;
using nlohmann::json;

// Reports a registration as a failed test but returns success, so the run carries on and the later
// checks still give their own results.
class NoShortcuts final : public kavri::shell::Shortcuts {
public:
    std::expected<void, std::string> register_shortcut(const kavri::shell::Shortcut&) override {
        ADD_FAILURE() << "no take records here, so the stop shortcut is never registered";
        return {};
    }
    bool is_registered(const kavri::shell::Shortcut&) const override { return false; }
    std::expected<void, std::string> unregister(const kavri::shell::Shortcut&) override { return {}; }
};

// Builds the body of an async page function that folds both outcomes of a command into one object,
// {ok: ...} or {err: ...}, so a refusal comes back as data and not as a failed script. The command
// name is quoted by the JSON writer; args_js is pasted in as it stands and must be a valid
// JavaScript expression. The doubled braces are fmt's escape for single ones.
std::string invoke_script(std::string_view command, std::string_view args_js) {
    return fmt::format(
        "try {{ return {{ ok: await window.__KAVRI_SHELL__.invoke({}, {}) }}; }} catch (e) {{ return {{ err: e }}; }}",
        json(std::string(command)).dump(), args_js);
}

TEST(RecorderInTheShell, AStartFromTheMainPageIsRefusedAndLeavesTheMainWindowShown) {
    kavri::fakes::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
    // The process id keeps test processes running side by side apart; the removal below clears
    // what an earlier process with the same id may have left.
    const fs::path home = fs::temp_directory_path() / fmt::format("kavri-recorder-shell-{}", getpid());
    fs::remove_all(home);

    // Created after the server is ready, because the screens and windows are read from it.
    kavri::capture::Desktop desktop{std::make_shared<kavri::platform::x11::X11Screens>(),
                                    std::make_shared<kavri::platform::x11::X11Windows>(),
                                    std::make_shared<kavri::platform::x11::X11Capture>()};
    kavri::app::Runtime runtime(2, 2);
    kavri::app::CommandTable table(runtime);
    kavri::app::add_desktop_commands(table, desktop);
    kavri::recording::Recording recording;
    // Breaks a circle: the host wants its windows and events before there is an app, while the
    // app's invoke handler needs the table that is filled from the host. The link is handed over
    // now and attached once the app has started, so no recording command may run before that.
    kavri::app::RecorderShellLink link;
    NoShortcuts shortcuts;
    kavri::recording::Host host{
        .recording = recording,
        .runtime = runtime,
        .windows = link,
        .events = link,
        .shortcuts = shortcuts,
        .desktop = desktop,
        .microphone_granted = [] { return true; },
        .cache_folder = [&home]() -> std::expected<fs::path, std::string> { return home / "cache"; },
    };
    kavri::app::add_recording_commands(table, host);

    auto config = kavri::config::build_context(kavri::assets::embedded());
    ASSERT_TRUE(config);
    auto created = kavri::shell::App::create(
        {.config = std::move(*config),
         .data_dir = home / "data",
         .cache_dir = home / "cache",
         .invoke =
             [&table](kavri::shell::Invocation invocation) {
                 // The reply and the name are copied out before the invocation's parts are moved
                 // away; the name is needed again if no such command exists.
                 auto reply = invocation.reply;
                 const std::string name = invocation.command;
                 kavri::app::CommandCall call{std::move(invocation.command), std::move(invocation.window),
                                              std::move(invocation.args)};
                 // False means the table has no such command and the callback will not answer, so
                 // the page gets its error here. Without it the page's promise would stay pending.
                 if (!table.dispatch(std::move(call), [reply](kavri::app::Answer answer) { reply.answer(std::move(answer)); })) {
                     reply.error(kavri::app::command_not_found(name));
                 }
             },
         .setup = {}});
    ASSERT_TRUE(created) << created.error();
    std::unique_ptr<kavri::shell::App> app = std::move(*created);
    ASSERT_TRUE(app->start());
    // The overlay covers the screen from the start; the program lets the pointer through it, and
    // so does this one, or the press on the control would land on the overlay once it is raised.
    ASSERT_TRUE(app->window("overlay")->set_ignore_cursor_events(true));
    link.attach(*app);
    auto view = [&](const char* label) { return kavri::shell::web_view_of(*app->window(label)); };
    // Runs a script in the named window and parses its JSON result. A failed script marks the test
    // and gives null; text that is not JSON gives a discarded value instead of an exception.
    auto run = [&](const char* label, const std::string& body) {
        auto text = js(view(label), body);
        EXPECT_TRUE(text) << text.error();
        return text ? json::parse(*text, nullptr, false) : json();
    };
    for (const char* label : {"main", "recctl"}) {
        // Listening needs the page's shell object, so each page is polled until it is there. The
        // script result is JSON text, hence the comparison with "true" as a string.
        ASSERT_TRUE(spin_until([&] {
            auto ready = js(view(label), "return document.readyState === 'complete' && !!window.__KAVRI_SHELL__;");
            return ready && *ready == "true";
        })) << label << " never loaded";
        // Both listeners are awaited on both pages before the take starts, so its first event
        // cannot slip past. Events collect in window.got as [name, payload] pairs in order of
        // arrival.
        EXPECT_EQ(run(label, "window.got = []; for (const name of ['recording-state', 'recording-finished']) "
                             "await window.__KAVRI_SHELL__.listen(name, (e) => got.push([e.event, e.payload])); "
                             "return true;"),
                  true);
    }

    // The display's id comes from the running system, so it is asked for rather than written down;
    // with several displays the last one would be used.
    const json sources = run("main", invoke_script("recording_sources", "{}"));
    std::string display;
    for (const auto& source : sources["ok"]) {
        if (source["kind"] == "display") display = source["id"];
    }
    ASSERT_FALSE(display.empty()) << sources.dump();

    const std::string refusal = "Kavri cannot record the screen on windows yet. Recording is macOS only for now.";
    EXPECT_EQ(run("main", invoke_script("recording_start", fmt::format(R"({{"source": "{}", "audio": true, "clicks": false}})", display))),
              (json{{"err", refusal}}));
    for (const char* label : {"main", "recctl"}) {
        // Three events make up a refused take: starting, idle, finished. Both pages must receive
        // them, and waiting for the exact number comes before anything is indexed.
        ASSERT_TRUE(spin_until([&] { return run(label, "return got.length;") == 3; }, std::chrono::seconds(20))) << label;
        const json got = run(label, "return got;");
        EXPECT_EQ(got[0][0], "recording-state");
        EXPECT_EQ(got[0][1]["phase"], "starting");
        EXPECT_EQ(got[0][1]["countdown"], 3);
        EXPECT_EQ(got[0][1]["control_in_shot"], true) << "the only display is recorded whole";
        EXPECT_EQ(got[1][1]["phase"], "idle");
        // With a plain string first, this initializer becomes a two-element array; the nested list
        // of pairs becomes the payload object.
        EXPECT_EQ(got[2], (json{"recording-finished", {{"reason", "stopped"}, {"recording", nullptr}, {"error", refusal}}}));
    }
    // The windows' last operations reach the UI thread before the events, which were sent after them.
    EXPECT_TRUE(app->window("main")->is_visible());
    EXPECT_FALSE(app->window("recctl")->is_visible());
    // The folder is made even though the recorder then refuses, because that step comes first.
    EXPECT_TRUE(fs::is_directory(home / "cache" / "recordings"));

    const json status = run("recctl", invoke_script("recording_status", "{}"));
    EXPECT_EQ(status["ok"]["phase"], "idle");
    EXPECT_EQ(status["ok"]["limit_s"], 1200);
    EXPECT_EQ(run("recctl", invoke_script("recording_stop", "{}")), (json{{"err", "Kavri is not recording."}}));
    // A native drag needs a held button, and no press has been made yet.
    EXPECT_EQ(run("recctl", invoke_script("recording_drag_control", "{}")),
              (json{{"err", "No mouse button is held down to drag the window."}}));
    // The arguments are empty as well, yet the answer is about the window: permission is checked
    // before the arguments are read.
    EXPECT_EQ(run("spotlight", invoke_script("recording_start", "{}")),
              (json{{"err", "Command recording_start is not allowed in this window."}}));

    // A second take's control goes where that take puts it, not where the first one was.
    // A press on the control's page starts a native drag: the window follows the pointer until
    // the button is released.
    ASSERT_TRUE(kavri::recording::control_show_at(host, 100, 100));
    // The move takes effect some time after the call, so the position is polled. It has to be
    // settled before the press, since the drag sums below start from 100,100.
    ASSERT_TRUE(spin_until([&] { return app->window("recctl")->position() == kavri::shell::PhysicalPosition{100, 100}; },
                           std::chrono::seconds(10)))
        << app->window("recctl")->position().x << "," << app->window("recctl")->position().y;
    // The command is sent from inside the pointerdown handler, while the button is down. Its
    // outcome is kept in window.dragged, which stays null until the command answers.
    EXPECT_EQ(run("recctl", "window.dragged = null; document.addEventListener('pointerdown', () => "
                            "window.__KAVRI_SHELL__.invoke('recording_drag_control', {}).then((v) => { window.dragged = "
                            "{ ok: v }; }, (e) => { window.dragged = { err: e }; })); return true;"),
              true);
    kavri::platform::x11::X11Input input;
    auto session = input.open();
    ASSERT_TRUE(session) << session.error();
    // The condition is never true, so this runs the event loop for the full 150 ms and lets the
    // pending pointer events be handled.
    auto settle = [] { spin_until([] { return false; }, std::chrono::milliseconds(150)); };
    // This point is 170,26 inside the window at 100,100, an offset the window should keep during
    // the drag.
    ASSERT_TRUE((*session)->move_to(270, 126));
    settle();
    ASSERT_TRUE((*session)->press(kavri::platform::MouseButton::left));
    // Movement before the drag has begun would not carry the window along, so the command's answer
    // is awaited first.
    ASSERT_TRUE(spin_until([&] { return run("recctl", "return window.dragged;") == json{{"ok", nullptr}}; },
                           std::chrono::seconds(10)))
        << run("recctl", "return window.dragged;").dump();
    // Ten steps of 13,17 move the pointer by 130,170 to 400,296. Less the offset 170,26 this puts
    // the window at 230,270.
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE((*session)->move_to(270 + 13 * step, 126 + 17 * step));
        settle();
    }
    ASSERT_TRUE((*session)->release(kavri::platform::MouseButton::left));
    settle();
    EXPECT_TRUE(spin_until([&] { return app->window("recctl")->position() == kavri::shell::PhysicalPosition{230, 270}; },
                           std::chrono::seconds(10)))
        << app->window("recctl")->position().x << "," << app->window("recctl")->position().y;
    (void)(*session)->move_to(600, 600);
    // Gives a drag that wrongly went on the time to show itself before the position is read.
    settle();
    const auto resting = app->window("recctl")->position();
    EXPECT_EQ(resting, (kavri::shell::PhysicalPosition{230, 270})) << "after the release the window stays";

    // The app goes first because its invoke handler refers to the table and through it to the
    // runtime; the folder goes last because the app keeps its data and cache there.
    app.reset();
    runtime.stop();
    fs::remove_all(home);
}

}  // namespace
