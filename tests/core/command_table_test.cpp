/*
 * Registers commands on a CommandTable, dispatches calls made of a name, a window label and a JSON
 * payload, and checks two separate results: the bool from dispatch, and the answers passed to the
 * reply callback. A synchronous body, or the head of a headed task, runs before dispatch returns,
 * so its outcome can be read at once. Task bodies answer from the Runtime's threads, so those
 * tests collect answers through promises with bounded waits. The later tests put the program's own
 * command sets on such a table and compare their answers, and for the painted command also the
 * text it prints.
 */
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "app/painted_witness.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_screen_probe.hpp"
#include "fakes/fake_window.hpp"

namespace {

using kavri::app::Answer;
using kavri::app::CommandCall;
using kavri::app::CommandTable;

// Keeps answers in arrival order. The callback holds a bare pointer to this object, so a Replies
// must outlive the calls it was given to. The vector has no lock, which suits answers that arrive
// on the test's own thread before dispatch returns.
struct Replies {
    std::vector<Answer> answers;
    kavri::app::ReplyFn fn() {
        return [this](Answer a) { answers.push_back(std::move(a)); };
    }
};

TEST(CommandTable, MatchesNamesExactlyAndChecksTheWindow) {
    kavri::app::Runtime runtime(1, 1);
    CommandTable table(runtime);
    int ran = 0;
    table.add_sync("can_click", {"main"}, [&](const CommandCall&) -> std::optional<Answer> {
        ++ran;
        return nlohmann::json(true);
    });

    // `handled` is what dispatch returns, and `answer` is what the callback must get. An empty
    // `answer` means the callback must not be called at all, which differs from being called with
    // an error.
    struct Case {
        const char* name;
        const char* window;
        bool handled;
        std::optional<Answer> answer;
    };
    // The second row is the one to note: a known name from the wrong window is still handled, with
    // an error as its answer. The unknown names return false and leave the reply to the caller.
    const Case cases[] = {
        {"can_click", "main", true, nlohmann::json(true)},
        {"can_click", "spotlight", true, std::unexpected("Command can_click is not allowed in this window.")},
        {"Can_click", "main", false, std::nullopt},
        {"can_click ", "main", false, std::nullopt},
        {"can_", "main", false, std::nullopt},
        {"sign_in", "main", false, std::nullopt},  // a body that does not exist yet is left out
    };
    for (const auto& c : cases) {
        Replies replies;
        EXPECT_EQ(table.dispatch({c.name, c.window, nlohmann::json::object()}, replies.fn()), c.handled) << c.name;
        if (c.answer) {
            ASSERT_EQ(replies.answers.size(), 1U) << c.name;
            EXPECT_EQ(replies.answers[0], *c.answer) << c.name;
        } else {
            EXPECT_TRUE(replies.answers.empty()) << c.name;
        }
    }
    // Of the six rows only the first passes both the name and the window check, so the body's
    // counter ends at 1.
    EXPECT_EQ(ran, 1) << "a refused call runs nothing";
    // dispatch gives no answer for an unknown name, so the text a caller can send instead comes
    // from this separate function.
    EXPECT_EQ(kavri::app::command_not_found("sign_in"), "Command sign_in not found");
}

TEST(CommandTable, SyncRunsInsideDispatchAndMayWriteNoAnswer) {
    kavri::app::Runtime runtime(1, 1);
    CommandTable table(runtime);
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    table.add_sync("targets", {"spotlight"}, [&](const CommandCall&) -> std::optional<Answer> {
        ran_on = std::this_thread::get_id();
        return nlohmann::json::array();
    });
    // An empty optional means the body chose to send nothing. dispatch still returns true, because
    // the command was found and run.
    table.add_sync("restart_app", {"main"}, [](const CommandCall&) -> std::optional<Answer> { return std::nullopt; });
    Replies replies;
    ASSERT_TRUE(table.dispatch({"targets", "spotlight", nlohmann::json::object()}, replies.fn()));
    EXPECT_EQ(ran_on, caller);
    ASSERT_EQ(replies.answers.size(), 1U);
    ASSERT_TRUE(table.dispatch({"restart_app", "main", nlohmann::json::object()}, replies.fn()));
    // Still the one answer from `targets`: the same Replies served both calls, so a reply from
    // `restart_app` would have made this 2.
    EXPECT_EQ(replies.answers.size(), 1U);
}

TEST(CommandTable, TaskRunsOnTheRunTimeAndAnswersOnceWhenItEnds) {
    kavri::app::Runtime runtime(2, 1);
    CommandTable table(runtime);
    std::promise<void> release;
    // The shared future keeps the task unfinished until the test sets `release`, so the test
    // decides when the work ends.
    auto released = release.get_future().share();
    table.add_task("courses", {"spotlight"}, [&](CommandCall call) -> asio::awaitable<Answer> {
        // The wait goes through run_blocking and so takes the single blocking thread, not one of
        // the two workers. A plain wait here would hold a worker for as long as the test keeps the
        // promise unset.
        co_await runtime.run_blocking([&] { released.wait(); });
        co_return nlohmann::json{{"window", call.window}};
    });
    table.add_task("auth_state", {"main"}, [](CommandCall) -> asio::awaitable<Answer> {
        // The co_return below is never reached but must stay: it makes the lambda a coroutine, so
        // the exception is raised when the task runs and not while the table calls the lambda to
        // obtain it.
        throw std::runtime_error("broken body");
        co_return nlohmann::json();
    });

    // A promise accepts one value, and a second set_value throws, so these callbacks cannot
    // quietly take two answers for one call.
    std::promise<Answer> first, second;
    ASSERT_TRUE(table.dispatch({"courses", "spotlight", nlohmann::json::object()},
                               [&](Answer a) { first.set_value(std::move(a)); }));
    ASSERT_TRUE(table.dispatch({"auth_state", "main", nlohmann::json::object()},
                               [&](Answer a) { second.set_value(std::move(a)); }));
    auto first_answer = first.get_future();
    // A timeout is the expected result here: `release` is still unset, so an answer within the 50
    // ms would mean the table replied without waiting for the body.
    EXPECT_EQ(first_answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "dispatch returned before the task's work ended";
    release.set_value();
    ASSERT_EQ(first_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(first_answer.get(), (nlohmann::json{{"window", "spotlight"}}));
    auto second_answer = second.get_future();
    ASSERT_EQ(second_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // An exception leaving a task body becomes an error answer: a fixed prefix followed by the
    // exception's own text.
    EXPECT_EQ(second_answer.get().error(), "the command failed: broken body");
}

TEST(CommandTable, AHeadedTaskRunsItsHeadInsideDispatchAndItsRestOnTheRunTime) {
    kavri::app::Runtime runtime(2, 1);
    CommandTable table(runtime);
    const auto caller = std::this_thread::get_id();
    std::thread::id head_on, rest_on;
    std::vector<std::string> order;
    // The head takes the call and returns a callable for the remaining work. Whatever the rest
    // needs has to be taken out of the call here, since `call` is the head's own parameter and is
    // gone once the head returns.
    table.add_headed_task("ask", {"spotlight"}, [&](CommandCall call) -> kavri::app::TaskRest {
        head_on = std::this_thread::get_id();
        // Recorded before the check that may throw, so a head that fails still leaves an entry in
        // `order`.
        order.push_back("head " + call.payload.value("target", std::string()));
        if (call.payload.value("target", std::string()).empty()) throw std::runtime_error("no target");
        // `target` is captured by value and lives in the returned callable, not in the coroutine
        // frame. That callable must therefore stay alive until the coroutine has finished with it.
        return [&, target = call.payload["target"].get<std::string>()]() -> asio::awaitable<Answer> {
            rest_on = std::this_thread::get_id();
            co_return nlohmann::json{{"asked", target}};
        };
    });

    std::promise<Answer> answered;
    ASSERT_TRUE(table.dispatch({"ask", "spotlight", {{"target", "Save"}}}, [&](Answer a) { answered.set_value(std::move(a)); }));
    // The head has run by the time dispatch returns, on the dispatching thread.
    EXPECT_EQ(order, std::vector<std::string>{"head Save"});
    // `order` and `head_on` need no lock, because the head wrote them on this same thread.
    // `rest_on` is written on another thread and may be read only after the promise below is
    // ready.
    EXPECT_EQ(head_on, caller);
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), (nlohmann::json{{"asked", "Save"}}));
    EXPECT_NE(rest_on, caller);

    Replies replies;
    // An empty target makes the head throw, so there is no rest to start and the error is in
    // `replies` by the time dispatch returns.
    ASSERT_TRUE(table.dispatch({"ask", "spotlight", {{"target", ""}}}, replies.fn()));
    ASSERT_EQ(replies.answers.size(), 1U) << "a head that throws is answered at once";
    EXPECT_EQ(replies.answers[0].error(), "the command failed: no target");
    ASSERT_TRUE(table.dispatch({"ask", "main", {{"target", "Save"}}}, replies.fn()));
    ASSERT_EQ(replies.answers.size(), 2U);
    EXPECT_EQ(replies.answers[1].error(), "Command ask is not allowed in this window.");
    // The two entries are "head Save" and "head " from the failing call. The call from `main` adds
    // none, so the window check comes before the head.
    EXPECT_EQ(order.size(), 2U) << "a call from another window runs no head";
    // A headed command is listed as a task even though its first part runs synchronously.
    EXPECT_TRUE(table.shapes().at(0).task);
}

TEST(CommandWindows, FollowWhichPagesCallThem) {
    using V = std::vector<std::string>;
    struct Case {
        const char* command;
        V windows;
    };
    // Whole vectors are compared, so the order of the windows counts as well: `recording_stop`
    // must give `recctl` before `main`.
    const Case cases[] = {
        {"ask", {"spotlight"}},
        {"course_progress", {"spotlight", "main"}},
        {"painted", {"overlay"}},
        {"start_explore", {"spotlight"}},
        {"sign_in", {"main"}},
        {"recording_stop", {"recctl", "main"}},
        {"recording_thumbnail", {"main"}},
        {"can_click", {"main"}},  // called by no page
    };
    for (const auto& c : cases) EXPECT_EQ(kavri::app::windows_for(c.command), c.windows) << c.command;
}

}  // namespace

#include "app/dispatcher_commands.hpp"

namespace {

TEST(DispatcherCommands, AnswerTheirConstants) {
    kavri::app::Runtime runtime(1, 1);
    CommandTable table(runtime);
    kavri::app::add_dispatcher_commands(table);
    struct Case {
        const char* name;
        const char* answer;
    };
    // Answers are written as JSON text. "null" stands for an answer that holds a JSON null, so
    // these commands still reply once, unlike a body that returns an empty optional.
    const Case cases[] = {
        {"can_click", "true"},
        {"capture_permission", R"({"granted":true,"asked":false})"},
        {"ask_capture_permission", R"({"granted":true,"asked":true})"},
        {"open_accessibility_settings", "null"},
        {"open_capture_settings", "null"},
    };
    for (const auto& c : cases) {
        Replies replies;
        // The payload carries a key that none of these commands needs, which shows that extra
        // arguments do not cause a refusal.
        ASSERT_TRUE(table.dispatch({c.name, "main", nlohmann::json{{"extra", 1}}}, replies.fn())) << c.name;
        ASSERT_EQ(replies.answers.size(), 1U);
        ASSERT_TRUE(replies.answers[0]) << c.name;
        // nlohmann sorts keys; the wire writer keeps declaration order, so compare values here.
        EXPECT_EQ(*replies.answers[0], nlohmann::json::parse(c.answer)) << c.name;
    }
}

}  // namespace

namespace {

TEST(PaintedCommand, PrintsWhatTheOverlayDrewOrRefusesWithoutPrinting) {
    struct Case {
        nlohmann::json args;
        Answer answer;
        std::string printed;
    };
    // A payload without the key and a payload that is not an object get the same "missing" error.
    // A key that is present with null is a type error instead. Each refusal pairs with an empty
    // `printed`.
    const Case cases[] = {
        {{{"what", "ring 530,360 220x80"}}, nlohmann::json(nullptr), "overlay painted: ring 530,360 220x80\n"},
        {nlohmann::json::object(),
         std::unexpected("invalid args `what` for command `painted`: command painted missing required key what"),
         ""},
        {nlohmann::json::array({"ready"}),
         std::unexpected("invalid args `what` for command `painted`: command painted missing required key what"),
         ""},
        {{{"what", 3}}, std::unexpected("invalid args `what` for command `painted`: invalid type: integer `3`, expected a string"),
         ""},
        {{{"what", nullptr}}, std::unexpected("invalid args `what` for command `painted`: invalid type: null, expected a string"),
         ""},
    };
    for (const auto& c : cases) {
        kavri::app::Runtime runtime(1, 1);
        CommandTable table(runtime);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        kavri::app::add_painted_command(table, out);
        Replies replies;
        ASSERT_TRUE(table.dispatch({"painted", "overlay", c.args}, replies.fn()));
        // The buffer and size from open_memstream are only valid after a flush or close, so the
        // stream is closed before they are read. The buffer then belongs to the test, which frees
        // it.
        std::fclose(out);
        EXPECT_EQ(std::string(buffer, size), c.printed) << c.args.dump();
        std::free(buffer);
        ASSERT_EQ(replies.answers.size(), 1U);
        EXPECT_EQ(replies.answers[0], c.answer) << c.args.dump();
    }
}

// A ring's report waits, off the UI thread, for its border on the screen: the four middles of its
// sides, counted from the overlay's position. Without a probe, or without a window to look in,
// the report still comes, saying so.
TEST(PaintedCommand, ARingIsReportedOnceItsBorderIsOnTheScreenOrSaysItWasNot) {
    using kavri::platform::Result;
    using kavri::platform::ScreenProbe;
    using kavri::platform::WindowHandle;
    using kavri::platform::PlacedPoint;
    // The witness owns the probe it opens; this one looks through to the test's fake.
    struct Borrowed final : ScreenProbe {
        explicit Borrowed(ScreenProbe& fake) : to(fake) {}
        // A reference, not ownership: destroying the wrapper along with the witness leaves the
        // fake intact, so the test can still read what was looked at.
        ScreenProbe& to;
        Result<kavri::platform::PixelRect> bounds(WindowHandle w) override { return to.bounds(w); }
        Result<bool> transparent(WindowHandle w, const kavri::platform::PixelRect& r) override {
            return to.transparent(w, r);
        }
        Result<std::uint64_t> screen_digest(const kavri::platform::PixelRect& r) override { return to.screen_digest(r); }
        Result<bool> drawn_on_screen(WindowHandle w, std::span<const PlacedPoint> p) override {
            return to.drawn_on_screen(w, p);
        }
    };
    // `probe_opens` decides whether the witness's factory succeeds, and a `window` of 0 stands for
    // having no window to look in. Each combination has its own ending to the printed line.
    struct Case {
        const char* what;
        bool probe_opens;
        unsigned long window;
        std::string printed;
    };
    const Case cases[] = {
        {"seen", true, 0x400001, "overlay painted: ring 10,20 100x40\n"},
        {"no probe", false, 0x400001, "overlay painted: ring 10,20 100x40 (drawn, not seen on the X screen)\n"},
        {"no window", true, 0, "overlay painted: ring 10,20 100x40 (not looked for on the X screen)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // mkstemp writes the chosen name into this array, so it must be writable. A named file
        // lets the test read the output while the witness still has the stream open.
        char path[] = "/tmp/kavri-painted-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::FILE* out = fdopen(fd, "w");
        kavri::fakes::FakeScreenProbe screen;
        screen.drawn_at = std::chrono::milliseconds{0};
        std::string printed;
        {
            kavri::app::PaintedWitness witness(out, [&]() -> Result<std::unique_ptr<ScreenProbe>> {
                if (!c.probe_opens) return kavri::platform::failure("no display");
                return std::make_unique<Borrowed>(screen);
            });
            kavri::fakes::FakeWindow overlay("overlay", c.window);
            overlay.where = {500, 300};
            overlay.scale = 2;
            kavri::app::Runtime runtime(1, 1);
            CommandTable table(runtime);
            kavri::app::add_painted_command(table, out, nullptr, nullptr, &witness, [&overlay] { return &overlay; });
            Replies replies;
            ASSERT_TRUE(table.dispatch({"painted", "overlay", {{"what", "ring 10,20 100x40"}}}, replies.fn()));
            // Bounded well past the witness's own two seconds.
            for (int i = 0; i < 2000 && !printed.ends_with('\n'); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Opened afresh on each round so that reading starts at the beginning of the file.
                // The loop waits for the final newline, so a partly written line does not end it
                // early.
                std::ifstream in(path);
                printed.assign(std::istreambuf_iterator<char>(in), {});
            }
        }  // the witness's thread has ended here
        // The stream must outlive the witness, which was given it and reports from its own thread,
        // so it is closed only after the inner block.
        std::fclose(out);
        std::remove(path);
        EXPECT_EQ(printed, c.printed);
        if (std::string_view(c.what) == "seen") {
            // With scale 2 and the overlay at 500,300, the ring 10,20 100x40 covers x 520 to 720
            // and y 340 to 420 on the screen, with its middle at 620,380. The points lie inside
            // the edges: 2 pixels in at the left and top (522, 342), 4 pixels in at the right and
            // bottom (716, 416). Scaling comes before the overlay's position is added.
            const std::vector<std::pair<int, int>> border = {{522, 380}, {716, 380}, {620, 342}, {620, 416}};
            ASSERT_EQ(screen.looked_at.size(), border.size());
            for (std::size_t i = 0; i < border.size(); ++i) {
                EXPECT_EQ(std::pair(screen.looked_at[i].x, screen.looked_at[i].y), border[i]) << i;
            }
        }
    }
}

}  // namespace
