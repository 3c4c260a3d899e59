// The shell under a private Xvfb: a real App with the test pages of tests/shell/pages, driven by
// scripts run in its pages.
#include "app/dispatcher_commands.hpp"
#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "app/signin_commands.hpp"
#include "auth/records.hpp"
#include "fakes/fake_launcher.hpp"
#include "fakes/xvfb.hpp"
#include "learning/records.hpp"
#include "page_driver.hpp"
#include "shell/app.hpp"
#include "shell/gtk_window.hpp"
#include "shell/web_window.hpp"
#include "wire/desktop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace kavri_test {
kavri::assets::Store shell_pages();
}

namespace {

namespace fs = std::filesystem;
using kavri_test::js;
using kavri_test::spin_until;
using nlohmann::json;
using kavri::shell::App;
using kavri::shell::Invocation;

// Invokes from the page and answers {"ok": value} or {"err": rejection}.
std::string invoke_script(std::string_view command, std::string_view args_js) {
    // The command is dumped as JSON, so its quotes and escapes are right for JavaScript, but
    // args_js goes in raw as an expression. That lets a test pass undefined or 'c'.repeat(1000).
    // The doubled braces are fmt's escape for single ones: ("echo", "7") gives try { return { ok:
    // await window.__KAVRI_SHELL__.invoke("echo", 7) }; } with a catch that returns { err: e }.
    return fmt::format(
        "try {{ return {{ ok: await window.__KAVRI_SHELL__.invoke({}, {}) }}; }} catch (e) {{ return {{ err: e }}; }}",
        json(std::string(command)).dump(), args_js);
}

// One X server, one App and its four windows serve the whole suite, so state passes from test to
// test: which windows are shown, where they stand, page globals, the log in calls and the
// addresses in browser. GoogleTest runs the tests in the order they are defined unless told to
// shuffle, and several rely on it. A test that moves a window, replaces a page or adds elements to
// it should put that back unless it comes last.
class Bridge : public testing::Test {
protected:
    // The virtual display must be up before the App is created, since its windows are opened on
    // it. The suite is ready only when each of the four pages has loaded and carries the page API,
    // so a test can run scripts at once.
    static void SetUpTestSuite() {
        xvfb = new kavri::fakes::Xvfb();
        ASSERT_TRUE(xvfb->ready()) << "Xvfb did not start";
        // The process id keeps two runs on one machine out of each other's files.
        home = fs::temp_directory_path() / fmt::format("kavri-shell-test-{}", getpid());
        // Made before the App exists, since the tests write takes straight into this folder. It
        // lies under the cache_dir given below, and app->recordings_dir() is expected to answer
        // its parent.
        fs::create_directories(home / "cache" / "recordings" / "takes");
        auto config = kavri::config::build_context(kavri_test::shell_pages());
        ASSERT_TRUE(config);
        // The App gets the fake launcher, so links meant for the browser are recorded instead of
        // opened. Of the events these tests send, "offer" alone is declared lasting; "ping",
        // "moment" and the others are not kept for a page that listens later.
        auto created = App::create({.config = std::move(*config),
                                    .data_dir = home / "data",
                                    .cache_dir = home / "cache",
                                    .invoke = [](Invocation call) { handle(std::move(call)); },
                                    .setup = {},
                                    .browser = &browser,
                                    .lasting_events = {"offer"}});
        ASSERT_TRUE(created) << created.error();
        // Ownership passes from the smart pointer to the static raw pointer, and TearDownTestSuite
        // deletes it.
        app = created->release();
        ASSERT_TRUE(app->start());
        // Two waits for each window: first the view must have an address and have stopped loading,
        // then a script in the page must find the document complete and the page API present. The
        // second is needed because the view's state says nothing of what the page's scripts have
        // set up.
        for (const char* label : {"main", "spotlight", "recctl", "overlay"}) {
            WebKitWebView* view = kavri::shell::web_view_of(*app->window(label));
            ASSERT_TRUE(spin_until([&] { return webkit_web_view_get_uri(view) != nullptr && !webkit_web_view_is_loading(view); }));
            ASSERT_TRUE(spin_until([&] {
                auto ready = js(view, "return document.readyState === 'complete' && !!window.__KAVRI_SHELL__;");
                return ready && *ready == "true";
            })) << label << " never loaded";
        }
    }
    static void TearDownTestSuite() {
        // The App goes before the display that its windows live on. The folder is removed last,
        // with an error code, so a failed removal does not throw out of the teardown.
        delete app;
        app = nullptr;
        delete xvfb;
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    // The program's side of invoke. It logs the call and then picks a way of answering by name: at
    // once, later from another thread, with an error, by throwing, not at all, with a prepared
    // record, or through the program's own command table. The "drop" branch is empty on purpose:
    // the page must still get an error when the last copy of the reply is gone.
    static void handle(Invocation call) {
        {
            // The lock covers the append alone and is released before any answer is given. The
            // tests read calls under the same mutex.
            std::lock_guard lock(mutex);
            // The fields are copied, not moved, because the branches below still read the command
            // and the arguments.
            calls.push_back({call.window, call.command, call.args});
        }
        if (call.command == "echo") {
            call.reply.ok(call.args);
        } else if (call.command == "later") {
            // The thread holds its own copies of the reply and the arguments, so it can answer
            // after this function has returned. The 30 ms make sure the answer comes late. Of its
            // two answers the page must see the first.
            std::thread([reply = call.reply, args = call.args] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                reply.ok(json{{"from", "worker"}, {"args", args}});
                reply.ok("a second answer is ignored");
            }).detach();
        } else if (call.command == "fail") {
            call.reply.error("That did not work.");
        } else if (call.command == "throw") {
            // The exception leaves the handler without a reply. The page is expected to get
            // "Command throw failed: the handler broke", so the caller of this handler has to turn
            // it into a rejection.
            throw std::runtime_error("the handler broke");
        } else if (call.command == "drop") {
            // no answer at all
        } else if (call.command == "record") {
            // A missing "which" becomes the empty text, for which record_text answers a default
            // JsonText.
            call.reply.ok(record_text(call.args.value("which", "")));
        } else if (table().contains(call.command)) {
            // The reply is copied into the callback by value, so it stays usable if the table
            // answers after this function has returned.
            auto reply = call.reply;
            table().dispatch({call.command, call.window, call.args},
                             [reply](kavri::app::Answer answer) { reply.answer(std::move(answer)); });
        } else {
            call.reply.error(fmt::format("Command {} not found", call.command));
        }
    }

    // The program's own dispatcher, for the commands whose answers are records.
    static kavri::app::CommandTable& table() {
        // The runtime is declared before the table built on it. Function statics are destroyed in
        // reverse order of construction, so the runtime outlives the table. Both are made on the
        // first call and then shared by the rest of the suite.
        static kavri::app::Runtime runtime(1, 1);
        static kavri::app::CommandTable commands = [] {
            kavri::app::CommandTable t(runtime);
            kavri::app::add_dispatcher_commands(t);
            return t;
        }();
        return commands;
    }

    // Records whose writers' order and float forms a JSON value would lose.
    static kavri::shell::JsonText record_text(const std::string& which) {
        using namespace kavri;
        // The strings and the number 7 come out in the writer's field order, status first and
        // context_id last. A parsed JSON object that sorts its keys would put context_id first,
        // which is how the test tells the two apart.
        if (which == "check_attempt") {
            return shell::JsonText::of(learning::CheckResult{learning::CheckStatus::not_yet, "Not there yet.",
                                                             "The menu is closed.", "Open the menu.", 7});
        }
        if (which == "targets") {
            // The bounds are chosen to show a number being rewritten: -174.7483490566038 needs all
            // its digits, 2.0 must keep its fraction and 1e-7 its exponent.
            return shell::JsonText::of(std::vector<wire::TargetInfo>{
                {{wire::TargetKind::window, 3}, "Editor", "notes.txt", {-174.7483490566038, 0.1, 2.0, 1e-7}, false}});
        }
        return {};
    }

    // Puts a page of another origin into a window, as a navigation past the policy would.
    static void show_foreign(const char* label, const char* html) {
        // The two asserts of this kind of helper return from the helper alone, not from the test
        // that called it. A caller that must stop on failure has to wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        WebKitWebView* v = view(label);
        // Alternate HTML is shown under the given address without passing the navigation policy,
        // which refuses a plain webkit_web_view_load_html to the same address. The wait below then
        // checks that the view reports the foreign address.
        webkit_web_view_load_alternate_html(v, html, "http://foreign.test/", nullptr);
        ASSERT_TRUE(spin_until([&] {
            const char* uri = webkit_web_view_get_uri(v);
            return !webkit_web_view_is_loading(v) && uri != nullptr && std::string_view(uri) == "http://foreign.test/";
        }));
    }
    static void show_own(const char* label) {
        // Loads the window's own page anew, which drops the page's globals and listeners. The cast
        // is to a reference, so a window that is not a WebWindow throws instead of giving null.
        dynamic_cast<kavri::shell::WebWindow&>(*app->window(label)).load_page();
        ASSERT_TRUE(spin_until([&] {
            auto ready = js(view(label), "return document.readyState === 'complete' && !!window.__KAVRI_SHELL__;");
            return ready && *ready == "true";
        }));
    }

    // The label must name an existing window: app->window answers null for an unknown one, and the
    // result is dereferenced here.
    static WebKitWebView* view(const char* label) { return kavri::shell::web_view_of(*app->window(label)); }
    // Runs the body as an async function in the page, so it may use await and return, and parses
    // the result from JSON. A script that fails marks the test as failed and yields null; text
    // that is not JSON yields a discarded value, since parse is told not to throw. Locals of one
    // body are gone in the next, so scripts that share state put it on window.
    static json run(const char* label, const std::string& body) {
        auto text = js(view(label), body);
        EXPECT_TRUE(text) << text.error();
        return text ? json::parse(*text, nullptr, false) : json();
    }

    // One invocation as it reached handle, appended before it is answered. Invocations refused
    // earlier on their way leave no entry, which is what the refusal tests count.
    struct Call {
        std::string window, command;
        json args;
    };
    // Static, so it outlives the App, which holds a plain pointer to it. Its list of addresses
    // grows through the whole suite.
    static inline kavri::testing::FakeLauncher browser;
    static inline kavri::fakes::Xvfb* xvfb = nullptr;
    static inline App* app = nullptr;
    // The overlay in the corner at 800x600, shown, covering only what `drawn` says its page draws.
    static void show_covering_only_drawn(kavri::shell::Window& overlay, std::unique_ptr<kavri::shell::DrawnArea> drawn) {
        // The App takes over the area object. It is installed before the window is placed, sized
        // and shown. A failed assert here leaves this helper only, hence the
        // ASSERT_NO_FATAL_FAILURE around its calls.
        app->cover_only_drawn("overlay", std::move(drawn));
        ASSERT_TRUE(overlay.set_position({0, 0}));
        ASSERT_TRUE(overlay.set_size({800, 600}));
        ASSERT_TRUE(overlay.show_inactive());
    }
    static inline fs::path home;
    // Guards calls. It must not be held while a script invokes a command, because handle takes it
    // too and the answer would never come.
    static inline std::mutex mutex;
    static inline std::vector<Call> calls;
};

TEST_F(Bridge, PagesComeFromTheStoreAndWindowsAreFoundByLabel) {
    EXPECT_EQ(run("main", "return location.href;"), "kavri://localhost/main.html");
    // Browsers give body a margin of 8px by default, so 0px can only come from a style sheet that
    // was found and applied.
    EXPECT_EQ(run("recctl", "return getComputedStyle(document.body).margin;"), "0px") << "../style.css resolved";
    EXPECT_EQ(run("main", "return (await import('./module.js')).answer;"), 42) << "a module script loads";
    EXPECT_EQ(run("main", "const r = await fetch('kavri://localhost/nothing.png'); return r.status;"), 404);
    // The bare root is not mapped to a start page; it answers 404 like any unknown name.
    EXPECT_EQ(run("main", "const r = await fetch('kavri://localhost/'); return r.status;"), 404);
    EXPECT_EQ(app->window("nope"), nullptr);
    ASSERT_NE(app->window("overlay"), nullptr);
    EXPECT_EQ(app->window("overlay")->label(), "overlay");
    EXPECT_NE(app->window("spotlight")->x11_window(), 0u) << "hidden windows are realized";
    // The starting visibility of the four windows: main and overlay shown, spotlight and recctl
    // hidden. This holds only until a test shows or hides one of them, so the test belongs ahead
    // of those.
    EXPECT_TRUE(app->window("main")->is_visible());
    EXPECT_TRUE(app->window("overlay")->is_visible());
    EXPECT_FALSE(app->window("spotlight")->is_visible());
    EXPECT_FALSE(app->window("recctl")->is_visible());
}

TEST_F(Bridge, AnInvocationReachesTheHandlerAndItsAnswerComesBackOnce) {
    // args is a JavaScript expression, not necessarily JSON, and answer is the whole {"ok": ...}
    // or {"err": ...} object that invoke_script returns.
    struct Case {
        std::string_view command, args;
        json answer;
    };
    // The second row shows that undefined arguments reach the handler as an empty object, the
    // third that a bare number is passed on as it is. The "later" row would differ if the worker's
    // second answer replaced its first.
    const Case cases[] = {
        {"echo", R"({"a": [1, "x", null], "b": {"c": true}})", json{{"ok", {{"a", {1, "x", nullptr}}, {"b", {{"c", true}}}}}}},
        {"echo", "undefined", json{{"ok", json::object()}}},
        {"echo", "7", json{{"ok", 7}}},
        {"later", R"({"n": 1})", json{{"ok", {{"from", "worker"}, {"args", {{"n", 1}}}}}}},
        {"fail", "{}", json{{"err", "That did not work."}}},
        {"drop", "{}", json{{"err", "Command drop ended without an answer."}}},
        {"missing", "{}", json{{"err", "Command missing not found"}}},
        {"throw", "{}", json{{"err", "Command throw failed: the handler broke"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run("spotlight", invoke_script(c.command, c.args)), c.answer) << c.command;
    }
    // Taken only after the last script has run, since handle needs the mutex to log. The last
    // entry is the "throw" row, which shows that a call is logged before its handler breaks.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().window, "spotlight");
    EXPECT_EQ(calls.back().command, "throw");
}

TEST_F(Bridge, MalformedInvocationsAreAnsweredWithAnError) {
    std::size_t before;
    {
        // The count is read in its own scope so that the lock is free again before the scripts
        // below run.
        std::lock_guard lock(mutex);
        before = calls.size();
    }
    EXPECT_EQ(run("main", invoke_script("", "{}")), (json{{"err", "Malformed invocation: the command name is missing."}}));
    // This one is rejected with a plain text, not an Error object, so the caught value compares
    // directly with a string. The same holds for the arguments that refer to themselves, which
    // JSON.stringify cannot write.
    EXPECT_EQ(run("main", "try { await window.__KAVRI_SHELL__.invoke(42); } catch (e) { return e; }"),
              "The command name must be a text.");
    EXPECT_EQ(run("main", "const a = {}; a.self = a; try { await window.__KAVRI_SHELL__.invoke('echo', a); } "
                          "catch (e) { return e; }"),
              "The arguments of echo cannot be sent as JSON.");
    // A lone surrogate cannot travel as JSON: the page's own message is malformed, not foreign.
    EXPECT_EQ(run("main", invoke_script("echo", R"({"text": "\ud800"})")),
              (json{{"err", "Malformed invocation: the message is not valid JSON."}}));
    // Straight to the message handler, without the page API: refused, not crashed.
    for (const char* message : {"42", "'not json'", "'{}'", "JSON.stringify({cmd: 'echo'})", "null",
                                "JSON.stringify({cmd: 'echo', token: 'guess'})"}) {
        // The handler itself answers with JSON text, and its refusal is an "error" field in a
        // resolved answer; rejecting the promise is left to the page API. Every message in the
        // list is a JavaScript expression. The last one is well formed but carries a wrong token,
        // and it gets the same refusal as the rest.
        auto answer = run("main", fmt::format("return JSON.parse(await window.webkit.messageHandlers.kavri.postMessage({}));",
                                              message));
        EXPECT_EQ(answer, (json{{"error", "Commands are accepted only from Kavri's own pages."}})) << message;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), before) << "nothing reached the handler";
}

TEST_F(Bridge, TheShellAnswersItsOwnCommandsUnderTheCapability) {
    EXPECT_EQ(run("overlay", "return await window.__KAVRI_SHELL__.version();"), "1.4.17");
    // The two refusals come before any look at the arguments matters: main may show and hide
    // windows, as below, but may not close one or ask for updates.
    EXPECT_EQ(run("main", invoke_script("plugin:window|close", "{}")),
              (json{{"err", "Command plugin:window|close is not allowed."}}));
    EXPECT_EQ(run("main", invoke_script("plugin:updater|check", "{}")),
              (json{{"err", "Command plugin:updater|check is not allowed."}}));
    // The label in the arguments names the window to act on, here recctl, while main is the one
    // asking. Success answers null, and recctl is hidden again for the tests that follow.
    EXPECT_EQ(run("main", invoke_script("plugin:window|show", R"({"label": "recctl"})")), (json{{"ok", nullptr}}));
    EXPECT_TRUE(app->window("recctl")->is_visible());
    EXPECT_EQ(run("main", invoke_script("plugin:window|hide", R"({"label": "recctl"})")), (json{{"ok", nullptr}}));
    EXPECT_FALSE(app->window("recctl")->is_visible());
    // The whole path is encoded as a single segment: each slash becomes %2F and the space %20.
    EXPECT_EQ(run("main", "return window.__KAVRI_SHELL__.assetUrl('/tmp/a b.mov');"),
              "kavri-asset://localhost/%2Ftmp%2Fa%20b.mov");
}

TEST_F(Bridge, EventsReachListeningPagesUntilTheyStopListening) {
    for (const char* label : {"main", "overlay"}) {
        // got and stop are put on window because later scripts need them. The listener on 'other'
        // adds a bare text that has no payload, so an event delivered under the wrong name would
        // spoil the lists compared below.
        EXPECT_EQ(run(label, "window.got = []; window.stop = await window.__KAVRI_SHELL__.listen('ping', (e) => "
                             "got.push(e)); await window.__KAVRI_SHELL__.listen('other', () => got.push('wrong')); "
                             "return true;"),
                  true);
    }
    // Events are sent from another thread, as the program may do, and the thread is joined before
    // the next one starts, so payload 1 goes out before payload 2.
    std::thread([] { app->emit("ping", json{{"n", 1}}); }).join();
    // Both start with the opposite of the expected value, so neither check can pass without
    // emit_to having answered.
    bool sent_to_main = false, sent_to_none = true;
    std::thread([&] {
        sent_to_main = app->emit_to("main", "ping", json{{"n", 2}});
        sent_to_none = app->emit_to("nobody", "ping", json{{"n", 3}});
    }).join();
    EXPECT_TRUE(sent_to_main);
    EXPECT_FALSE(sent_to_none);
    const auto got = [](const char* label) { return run(label, "return got.map((e) => e.payload.n);"); };
    // Delivery to a page is not finished when emit returns, so the lists are polled. main got the
    // broadcast and its own event, [1, 2]; overlay got the broadcast only, [1].
    EXPECT_TRUE(spin_until([&] { return got("main") == json{1, 2}; })) << got("main");
    EXPECT_TRUE(spin_until([&] { return got("overlay") == json{1}; })) << got("overlay");
    EXPECT_EQ(run("main", "return got[0].event;"), "ping");

    run("main", "stop(); return true;");
    app->emit("ping", json{{"n", 4}});
    // The overlay still listens, so its [1, 4] shows that the event was delivered. Only then does
    // the unchanged list in main mean something.
    EXPECT_TRUE(spin_until([&] { return got("overlay") == json{1, 4}; }));
    EXPECT_EQ(got("main"), (json{1, 2})) << "no event after unlisten";
}

// A lasting event sent before a page listens (or while it loads) reaches its handler once it
// listens, as the latest payload that window was sent; a moment sent before is gone, and a page
// loaded again gets the lasting one again.
TEST_F(Bridge, ALastingEventReachesAPageThatListensLaterOrAfterItsReloadAndAMomentDoesNot) {
    // Starts with a fresh list and returns it as soon as both listens have resolved, without
    // waiting. A kept payload must therefore have been handed over before the promise of listen
    // resolves.
    const std::string listen =
        "window.got = []; await window.__KAVRI_SHELL__.listen('offer', (e) => got.push(e.payload.v)); "
        "await window.__KAVRI_SHELL__.listen('moment', () => got.push('moment')); return got;";
    // After this, main has been sent offers 1 and 2, so 2 is kept for it, while spotlight was sent
    // 3 on top of those. The moment carries nothing that may turn up later.
    std::thread([] {
        app->emit("offer", json{{"v", 1}});
        app->emit("offer", json{{"v", 2}});
        app->emit("moment", json{{"v", 1}});
        (void)app->emit_to("spotlight", "offer", json{{"v", 3}});
    }).join();
    // The condition is never true, so this just lets 300 ms pass while any delivery to the pages,
    // which have no listener yet, can run its course.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(run("main", listen), json{2}) << "the latest, once, before listen has answered";
    EXPECT_EQ(run("spotlight", listen), json{3}) << "kept per window";

    // Delivered live from now on, and a kept payload is never handed twice to one handler; a
    // second handler that listens later gets the latest.
    app->emit("offer", json{{"v", 4}});
    // The first handler is now live: it got the kept 2 when it began to listen and gets 4
    // directly.
    EXPECT_TRUE(spin_until([] { return run("main", "return got;") == json({2, 4}); })) << run("main", "return got;");
    // The new handler is given the kept 4 at once, and the first handler does not get it again, so
    // exactly one entry is added.
    EXPECT_EQ(run("main", "await window.__KAVRI_SHELL__.listen('offer', (e) => got.push('second ' + e.payload.v)); "
                          "return got;"),
              json({2, 4, "second 4"}));

    // The reload throws away the old handlers and the list, so the single 4 can only come from
    // what the program kept.
    show_own("main");
    EXPECT_EQ(run("main", listen), json{4}) << "again after a reload";

    // Sent while the page is being loaded, before any of its scripts ran.
    dynamic_cast<kavri::shell::WebWindow&>(*app->window("recctl")).load_page();
    // True although the page is still loading: the answer tells that the window exists, not that a
    // page took the event. The 5 replaces the offer kept for this window from the earlier
    // broadcast.
    EXPECT_TRUE(app->emit_to("recctl", "offer", json{{"v", 5}}));
    // Waits by hand, because show_own would start a second load and the event would no longer have
    // been sent during the one under test.
    ASSERT_TRUE(spin_until([] {
        auto ready = js(view("recctl"), "return document.readyState === 'complete' && !!window.__KAVRI_SHELL__;");
        return ready && *ready == "true";
    }));
    EXPECT_EQ(run("recctl", listen), json{5});
}

// The page's own JSON.parse sees every answer and event payload exactly as the bytes arrived.
constexpr std::string_view kParseSpy =
    "window.seen = []; if (!window.realParse) { window.realParse = JSON.parse; "
    "JSON.parse = (text, reviver) => { seen.push(text); return realParse(text, reviver); }; } return true;";

TEST_F(Bridge, AnswersAndEventsReachThePageAsTheirWritersWroteThem) {
    using namespace kavri;
    // The spy stays in the page until it is loaded again. Its guard on realParse keeps a second
    // run from wrapping the wrapper, which would record each text twice.
    run("main", std::string(kParseSpy));
    struct Case {
        std::string_view command, args;
        std::string written;
    };
    // Two rows use prepared records whose expected text is spelt out in the writers' field order.
    // The third goes through the program's own dispatcher, and its expected text comes from the
    // same to_text that writes the record.
    const Case cases[] = {
        {"record", R"({"which": "check_attempt"})",
         R"({"status":"not_yet","feedback":"Not there yet.","evidence":"The menu is closed.","next_hint":"Open the menu.","context_id":7})"},
        {"record", R"({"which": "targets"})",
         R"([{"target":{"kind":"window","id":3},"name":"Editor","detail":"notes.txt",)"
         R"("bounds":{"x":-174.7483490566038,"y":0.1,"w":2.0,"h":1e-7},"primary":false}])"},
        {"capture_permission", "{}", wire::to_text(wire::CapturePermission{true, false})},
    };
    for (const auto& c : cases) {
        // Checks the record's own text first, so a failure here points to the writer and a failure
        // further down to the way into the page.
        if (c.command == "record") EXPECT_EQ(record_text(json::parse(c.args)["which"]).text(), c.written);
        // The list is emptied in the same script that invokes, so what the spy holds afterwards
        // belongs to this answer alone.
        EXPECT_EQ(run("main", "seen = []; " + invoke_script(c.command, c.args)), (json{{"ok", json::parse(c.written)}}));
        // The text must be the written record with {"ok": put before it and one brace after it,
        // and it must have been parsed once. Parsing and writing it again anywhere on the way
        // would show here, for instance 1e-7 or the key order.
        EXPECT_EQ(run("main", "return seen;"), json::array({"{\"ok\":" + c.written + "}"})) << c.command;
    }

    run("spotlight", std::string(kParseSpy));
    // The list is emptied after both listens, so that nothing parsed while subscribing is counted
    // with the two events.
    run("spotlight", "window.got = []; for (const name of ['auth-changed', 'ring']) "
                     "await window.__KAVRI_SHELL__.listen(name, (e) => got.push(e.event)); seen = []; return true;");
    const auth::Account ada{"user-ada", "ada@example.com"};
    const wire::Ring ring{529.0, 360.5, 220.0, 80.0, "overlay works"};
    app::EventRelay relay;  // the road of the sign-in state's events
    relay.attach(app);
    // auth-changed goes through the relay and ring straight to the App. The join comes before the
    // relay is detached, so the relay is still attached when its event is sent.
    std::thread([&] {
        relay.emit("auth-changed", auth::auth_changed_payload(ada));
        app->emit("ring", shell::JsonText::of(ring));
    }).join();
    relay.detach();
    EXPECT_TRUE(spin_until([&] { return run("spotlight", "return got.length;") == 2; }));
    // An event's payload is parsed bare, without the "ok" wrapper of an answer. The texts stand in
    // the order the events were sent.
    EXPECT_EQ(run("spotlight", "return seen;"),
              (json{R"({"id":"user-ada","email":"ada@example.com"})",
                    R"({"x":529.0,"y":360.5,"w":220.0,"h":80.0,"label":"overlay works"})"}));
}

TEST_F(Bridge, APageOfAnotherOriginGetsNoCommand) {
    std::size_t before;
    {
        std::lock_guard lock(mutex);
        // Compared again at the end. It would grow if any of the foreign echo calls got as far as
        // handle.
        before = calls.size();
    }
    // A frame of another origin inside one of our pages: no page API, and the handler refuses it.
    const auto from_frame = run("main", R"JS(
        const frame = document.createElement('iframe');
        const answer = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data), { once: true }));
        frame.src = 'data:text/html,' + encodeURIComponent(`<script>
          (async () => {
            const out = { api: typeof window.__KAVRI_SHELL__ };
            try { out.parent = typeof parent.__KAVRI_SHELL__.invoke; } catch (e) { out.parent = 'blocked'; }
            try {
              out.handler = await window.webkit.messageHandlers.kavri.postMessage(JSON.stringify({ cmd: 'echo', args: {} }));
            } catch (e) { out.handler = 'no handler'; }
            parent.postMessage(JSON.stringify(out), '*');
          })();
        </script>`);
        document.body.append(frame);
        return JSON.parse(await answer);
    )JS");
    std::cout << "frame of another origin: " << from_frame.dump() << "\n";
    EXPECT_EQ(from_frame["api"], "undefined");
    EXPECT_EQ(from_frame["parent"], "blocked");
    // Two outcomes are accepted: the engine gives such a frame no handler at all, or the handler
    // is there and the program refuses the message. In the second case the refusal arrives as JSON
    // text, which is why it is parsed here.
    if (from_frame["handler"] != "no handler") {
        EXPECT_EQ(json::parse(from_frame["handler"].get<std::string>()),
                  (json{{"error", "Commands are accepted only from Kavri's own pages."}}));
    }

    // The window sent to another origin: the navigation is refused, the page stays ours.
    WebKitWebView* other = view("recctl");
    webkit_web_view_load_html(other, "<!doctype html><title>foreign</title>", "http://foreign.test/");
    // A refused navigation gives no sign to wait for, so the test allows it half a second to
    // happen and then looks at the address.
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_STREQ(webkit_web_view_get_uri(other), "kavri://localhost/record/control.html");
    // Had it got there: no page API, and a forged message is refused.
    show_foreign("recctl", "<!doctype html><title>foreign</title>");
    EXPECT_EQ(run("recctl", "return typeof window.__KAVRI_SHELL__;"), "undefined");
    EXPECT_EQ(run("recctl", "try { return JSON.parse(await window.webkit.messageHandlers.kavri.postMessage("
                            "JSON.stringify({ cmd: 'echo', args: {} }))); } catch (e) { return 'no handler'; }"),
              (json{{"error", "Commands are accepted only from Kavri's own pages."}}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), before) << "nothing reached the handler";
}

TEST_F(Bridge, EventsReachOnlyOurOwnPages) {
    // A page of another origin in one window, which would gladly take what is delivered to ours.
    show_foreign("recctl", "<!doctype html><script>window.got = []; Object.defineProperty(window, "
                           "'__KAVRI_SHELL_DELIVER__', { value: (event, payload) => got.push([event, payload]) });</script>");
    // The listener keeps payloads in own, and the wait below counts them: the broadcast and the
    // one sent to main make two.
    run("main", "window.own = []; await window.__KAVRI_SHELL__.listen('account', (e) => own.push(e.payload)); return true;");
    std::thread([] {
        app->emit("account", json{{"email", "ada@example.com"}});
        // True because recctl exists as a window, although its page must not get the event.
        EXPECT_TRUE(app->emit_to("recctl", "account", json{{"email", "ada@example.com"}}));
        EXPECT_TRUE(app->emit_to("main", "account", json{{"n", 2}}));
    }).join();
    EXPECT_TRUE(spin_until([&] { return run("main", "return own.length;") == 2; }));
    // Main having its events does not prove that nothing is still on its way to recctl, so half a
    // second is allowed before the empty list is checked.
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(run("recctl", "return got;"), json::array());
    // Gives recctl its own page back for the tests that follow.
    show_own("recctl");
}

TEST_F(Bridge, RecordingsAreServedWithRangesAndNothingOutsideTheFolder) {
    const fs::path recordings = app->recordings_dir();
    EXPECT_EQ(recordings, home / "cache" / "recordings");
    { std::ofstream(recordings / "takes" / "take.mov", std::ios::binary) << "0123456789"; }
    { std::ofstream(home / "secret.txt") << "secret"; }
    // The link lies inside the recordings folder but leads out of it. A check of the name alone
    // would let it pass; the 403 expected below needs the resolved path.
    fs::create_symlink(home / "secret.txt", recordings / "link.mov");

    // Asks for the file from inside main through its asset address, with a Range header unless
    // range is empty. The path is dumped as JSON to become a JavaScript string, and ".." parts
    // survive the trip, since assetUrl encodes the slashes around them.
    const auto fetch = [&](const fs::path& path, std::string_view range) {
        return run("main", fmt::format(
            "const r = await fetch(window.__KAVRI_SHELL__.assetUrl({}), {{ headers: {} }}); "
            "return {{ status: r.status, body: await r.text(), range: r.headers.get('Content-Range'), "
            "type: r.headers.get('Content-Type') }};",
            json(path.string()).dump(), range.empty() ? "{}" : fmt::format("{{ Range: '{}' }}", range)));
    };
    struct Case {
        fs::path path;
        std::string_view range;
        int status;
        std::string_view body;
    };
    // The take holds the ten bytes 0123456789. Both ends of a range count, so 2-5 gives "2345"; 7-
    // runs to the end and -3 takes the last three, both "789"; a start at 20 lies past the end and
    // gives 416. Leaving the folder by "..", by a link or by a full path gives 403, as does the
    // folder itself, while a name that does not exist inside it gives 404.
    const Case cases[] = {
        {recordings / "takes" / "take.mov", "", 200, "0123456789"},
        {recordings / "takes" / "take.mov", "bytes=2-5", 206, "2345"},
        {recordings / "takes" / "take.mov", "bytes=7-", 206, "789"},
        {recordings / "takes" / "take.mov", "bytes=-3", 206, "789"},
        {recordings / "takes" / "take.mov", "bytes=20-", 416, ""},
        {recordings / "takes" / ".." / ".." / ".." / "secret.txt", "", 403, "forbidden"},
        {recordings / "link.mov", "", 403, "forbidden"},
        {home / "secret.txt", "", 403, "forbidden"},
        {recordings, "", 403, "forbidden"},
        {recordings / "takes" / "gone.mov", "", 404, "not found"},
    };
    for (const auto& c : cases) {
        auto answer = fetch(c.path, c.range);
        EXPECT_EQ(answer["status"], c.status) << c.path << " " << c.range;
        EXPECT_EQ(answer["body"], c.body) << c.path << " " << c.range;
    }
    const json part = fetch(recordings / "takes" / "take.mov", "bytes=2-5");
    // First and last byte, then the full size: four bytes out of ten.
    EXPECT_EQ(part["range"], "bytes 2-5/10");
    EXPECT_EQ(part["type"], "video/quicktime") << "a take keeps its content type beside the range headers";
    EXPECT_EQ(fetch(recordings / "takes" / "take.mov", "")["type"], "video/quicktime");
}

// The formats an author picks as "a video I already have": the media decoders that scripts/setup
// installs are there.
TEST_F(Bridge, TheEngineCanPlayTheVideoFormatsAnAuthorPicks) {
    for (const char* type : {"video/mp4; codecs=\"avc1.42E01E, mp4a.40.2\"", "video/mp4; codecs=avc1",
                             "video/quicktime", "video/webm; codecs=\"vp8, vorbis\"", "video/webm; codecs=\"vp9, opus\""}) {
        // canPlayType answers the empty text for a format the engine cannot play and "maybe" or
        // "probably" otherwise. The type is dumped as JSON because some of them contain quotes.
        EXPECT_NE(run("main", fmt::format("return document.createElement('video').canPlayType({});", json(type).dump())), "")
            << type;
    }
}

// The limit the README states: this engine's media player takes only http, https and blob
// addresses (its GStreamer source answers "No URI handler implemented for kavri-asset" before any
// request is made), so a take does not play through the asset scheme, though a fetch of the same
// address answers the file. A video the author chooses plays from its object URL, as the studio
// plays it.
TEST_F(Bridge, AVideoPlaysFromItsObjectUrlAndNotThroughTheAssetScheme) {
    const fs::path take = app->recordings_dir() / "takes" / "clip.mp4";
    fs::copy_file(KAVRI_VIDEO_FIXTURE, take, fs::copy_options::overwrite_existing);
    // The page fetches the take once and then plays it twice, from the asset address and from an
    // object URL made of the fetched bytes. play looks every 100 ms and gives up after its bound,
    // 20 or 30 seconds, so a player that hangs ends as a failed check. The video is muted because
    // a script starts it, without a user gesture. An endless or unknown duration is reported as
    // -1, since JSON has no form for it.
    const json played = run("main", fmt::format(R"(
        const url = window.__KAVRI_SHELL__.assetUrl({});
        // Plays a source until its position passes 1 s, it fails, or the bound passes.
        const play = async (src, boundMs) => {{
          const v = document.createElement('video');
          v.muted = true;
          v.src = src;
          document.body.append(v);
          let refused = '';
          try {{ await v.play(); }} catch (e) {{ refused = e.name; }}
          const began = performance.now();
          while (!refused && !v.error && v.currentTime < 1 && !v.ended && performance.now() - began < boundMs) {{
            await new Promise((r) => setTimeout(r, 100));
          }}
          const out = {{ refused, error: v.error ? v.error.code : 0, time: v.currentTime, width: v.videoWidth,
                         height: v.videoHeight, duration: Number.isFinite(v.duration) ? v.duration : -1 }};
          v.remove();
          return out;
        }};
        const file = await (await fetch(url)).blob();
        const chosen = URL.createObjectURL(new File([file], 'clip.mp4', {{ type: 'video/mp4' }}));
        try {{
          return {{ size: file.size, scheme: await play(url, 20000), chosen: await play(chosen, 30000) }};
        }} finally {{ URL.revokeObjectURL(chosen); }})", json(take.string()).dump()));
    // A script that failed gives null here, and the value calls below would throw on that.
    ASSERT_TRUE(played.is_object()) << played.dump();
    EXPECT_EQ(played.value("size", 0), static_cast<int>(fs::file_size(take))) << "a fetch of the address answers the take";

    const json scheme = played.value("scheme", json::object());
    // The refusal can show in either of two places: play() rejects, or the element carries error
    // code 4.
    EXPECT_TRUE(scheme.value("refused", "") == "NotSupportedError" || scheme.value("error", 0) == 4)
        << scheme.dump() << ": the player refuses the scheme (MEDIA_ERR_SRC_NOT_SUPPORTED)";
    // The default of -1 makes a missing field fail instead of passing as "never moved". The "?"
    // and -1 defaults further down serve the same end.
    EXPECT_EQ(scheme.value("time", -1.0), 0.0) << scheme.dump();

    const json chosen = played.value("chosen", json::object());
    EXPECT_EQ(chosen.value("refused", "?"), "") << chosen.dump();
    EXPECT_EQ(chosen.value("error", -1), 0) << chosen.dump();
    EXPECT_GE(chosen.value("time", 0.0), 1.0) << chosen.dump() << ": the position moves";
    EXPECT_EQ(chosen.value("width", 0), 320) << chosen.dump();
    EXPECT_EQ(chosen.value("height", 0), 180) << chosen.dump();
    EXPECT_NEAR(chosen.value("duration", 0.0), 3.0, 0.2) << chosen.dump();
}

}  // namespace

// X11 headers last: their macros clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

// Counts the rectangles of the window's input shape as the X server has them. An empty shape gives
// 0, possibly with no list, so the list is freed only if there is one. The count starts at -1 so
// that a call which leaves it unset is not taken for an empty shape.
int input_rectangles(unsigned long xid) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int count = -1, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, xid, ShapeInput, &count, &ordering);
    if (rects != nullptr) XFree(rects);
    return count;
}

// Asks the X server instead of the window object, whose own idea of being visible can run ahead of
// the screen. IsViewable also requires every parent window to be mapped.
bool viewable(unsigned long xid) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, xid, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Where a window is on the root and its size: x, y, width, height.
std::array<int, 4> root_geometry(unsigned long xid) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int x = 0, y = 0;
    Window child;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, xid, &attributes);
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame. Translating the point 0,0 of the window gives its place on the root.
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::array<int, 4>{x, y, attributes.width, attributes.height};
}

TEST_F(Bridge, WindowOperationsReachTheNativeWindow) {
    kavri::shell::Window& overlay = *app->window("overlay");
    ASSERT_TRUE(overlay.set_ignore_cursor_events(true));
    EXPECT_EQ(input_rectangles(overlay.x11_window()), 0) << "an empty input shape lets clicks through";
    ASSERT_TRUE(overlay.set_ignore_cursor_events(false));
    EXPECT_GT(input_rectangles(overlay.x11_window()), 0);

    kavri::shell::Window& bar = *app->window("spotlight");
    ASSERT_TRUE(bar.set_position({30, 40}));
    ASSERT_TRUE(bar.set_size({600, 200}));
    ASSERT_TRUE(bar.show_inactive());
    // The calls return before the window manager has applied them, so size and position are polled
    // until both match.
    EXPECT_TRUE(spin_until([&] {
        return bar.size() == kavri::shell::PhysicalSize{600, 200} && bar.position() == kavri::shell::PhysicalPosition{30, 40};
    })) << bar.size().width << "x" << bar.size().height << " at " << bar.position().x << "," << bar.position().y;
    // A width of zero is refused; X has no window without extent.
    EXPECT_FALSE(bar.set_size({0, 10}));
    EXPECT_EQ(bar.scale_factor(), 1.0);
    ASSERT_TRUE(bar.hide());
    EXPECT_FALSE(bar.is_visible());
    // A window hidden just after it was shown leaves the screen once the window manager has
    // mapped it: the tests after this one need the screen under it clear.
    EXPECT_TRUE(spin_until([&] { return !viewable(bar.x11_window()); }, std::chrono::seconds(10)));
}

}  // namespace

namespace {

// Waits through spin_until with a condition that is never true, so that pages and windows keep
// working meanwhile, which a plain sleep on this thread would prevent.
void pause_ms(int ms) { spin_until([] { return false; }, std::chrono::milliseconds(ms)); }

// A page cannot size or place a window past the desktop (1280 x 800 here) nor below its minimum,
// and an absurd number is an argument error: a window the engine cannot draw would end its page
// at every load from then on.
TEST_F(Bridge, APageKeepsItsWindowsOnTheDesktopAndAbsurdNumbersAreRefused) {
    kavri::shell::Window& main = *app->window("main");
    // Kept to put the window back at the end: the tests that follow press and click at places
    // inside main.
    const auto before_size = main.size();
    const auto before_place = main.position();
    const auto ask = [](const char* op, const char* args) {
        return run("main", invoke_script(std::string("plugin:window|") + op, args));
    };
    const auto err = [](const char* text) { return json{{"err", text}}; };
    struct Refusal {
        const char* op;
        const char* args;
        const char* answer;
    };
    // Sizes must lie from 1 to 32767, positions from -32767 to 32767. The message names the first
    // bad argument and its kind: 1e9 is a whole number and is reported as an integer, 0.2 as
    // floating point, '800' as a string, and a missing height as a missing key. The arguments are
    // JavaScript, so the keys need no quotes.
    const Refusal refusals[] = {
        {"set_size", "{width: 1e9, height: 600}",
         "invalid args `width` for command `plugin:window|set_size`: invalid value: integer `1000000000`, expected a "
         "number of pixels from 1 to 32767"},
        {"set_size", "{width: 800, height: 40000}",
         "invalid args `height` for command `plugin:window|set_size`: invalid value: integer `40000`, expected a number "
         "of pixels from 1 to 32767"},
        {"set_size", "{width: 0.2, height: 600}",
         "invalid args `width` for command `plugin:window|set_size`: invalid value: floating point `0.2`, expected a "
         "number of pixels from 1 to 32767"},
        {"set_size", "{width: 800}",
         "invalid args `height` for command `plugin:window|set_size`: command plugin:window|set_size missing required "
         "key height"},
        {"set_size", "{width: '800', height: 600}",
         "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"800\", expected f64"},
        {"set_position", "{x: -40000, y: 0}",
         "invalid args `x` for command `plugin:window|set_position`: invalid value: integer `-40000`, expected a number "
         "of pixels from -32767 to 32767"},
    };
    for (const auto& r : refusals) EXPECT_EQ(ask(r.op, r.args), err(r.answer)) << r.op << " " << r.args;
    EXPECT_EQ(main.size(), before_size) << "a refused size changes nothing";

    // Past the desktop's edge: the whole window stays on it.
    EXPECT_EQ(ask("set_position", "{x: 5000, y: -5000}"), (json{{"ok", nullptr}}));
    // The right edge is held at 1280, so x becomes 1280 minus the width, and y is raised to 0. A
    // window 760 wide would stop at x = 520.
    EXPECT_TRUE(spin_until([&] { return main.position() == kavri::shell::PhysicalPosition{1280 - before_size.width, 0}; }))
        << main.position().x << "," << main.position().y;
    // The largest X size: no larger than the desktop; a tiny one: the window's minimum (760 x 520).
    EXPECT_EQ(ask("set_size", "{width: 32767, height: 32767}"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(spin_until([&] { return main.size() == kavri::shell::PhysicalSize{1280, 800}; }))
        << main.size().width << "x" << main.size().height;
    EXPECT_EQ(ask("set_size", "{width: 10, height: 10}"), (json{{"ok", nullptr}}));
    EXPECT_TRUE(spin_until([&] { return main.size() == kavri::shell::PhysicalSize{760, 520}; }))
        << main.size().width << "x" << main.size().height;
    // At the largest size again, the page loads and answers as before.
    EXPECT_EQ(ask("set_size", "{width: 32767, height: 32767}"), (json{{"ok", nullptr}}));
    show_own("main");
    // Gives a page that cannot be drawn at this size time to fail. The echo after it makes the
    // full trip to the program and back, which a page that has ended could not do.
    pause_ms(1500);
    EXPECT_EQ(run("main", "return document.readyState;"), "complete");
    EXPECT_EQ(run("main", invoke_script("echo", "{alive: true}")), (json{{"ok", {{"alive", true}}}}));

    // Undoes the changes for the following tests and waits until the window really is back.
    ASSERT_TRUE(main.set_size(before_size));
    ASSERT_TRUE(main.set_position(before_place));
    EXPECT_TRUE(spin_until([&] { return main.size() == before_size && main.position() == before_place; }));
}

// A message past the bound is refused before it crosses to the program, naming its largest
// argument; one sent straight to the handler is refused unread.
TEST_F(Bridge, AnOversizedMessageIsRefusedBeforeItIsRead) {
    std::size_t before;
    {
        std::lock_guard lock(mutex);
        before = calls.size();
    }
    // 10 << 20 is 10,485,760 characters; the other 89 bytes of the reported length are the rest of
    // the message. The bound is 1 << 20 bytes. courseId is named, not step, because it is the
    // larger argument.
    EXPECT_EQ(run("spotlight", invoke_script("echo", "{courseId: 'c'.repeat(10 << 20), step: 2}")),
              (json{{"err", "invalid args `courseId` for command `echo`: invalid length 10485849, expected a message "
                            "of at most 1048576 bytes"}}));
    // Multi-byte text counts in bytes: 400,000 characters of three bytes each.
    EXPECT_EQ(run("spotlight", invoke_script("echo", "{target: '\\u20ac'.repeat(400000)}")),
              (json{{"err", "invalid args `target` for command `echo`: invalid length 1200078, expected a message "
                            "of at most 1048576 bytes"}}));
    // This bypasses the page API, so nothing names an argument: the answer is the same refusal
    // that a message without a valid token gets.
    auto answer = run("main", "return JSON.parse(await window.webkit.messageHandlers.kavri.postMessage('x'.repeat(2 << 20)));");
    EXPECT_EQ(answer, (json{{"error", "Commands are accepted only from Kavri's own pages."}}));
    EXPECT_EQ(run("spotlight", invoke_script("echo", "{courseId: 'c'.repeat(1000)}"))["ok"]["courseId"].get<std::string>().size(),
              1000u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), before + 1) << "only the small one reached the handler";
}


TEST_F(Bridge, PressingADragRegionMovesTheWindow) {
    kavri::shell::Window& main = *app->window("main");
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // Asks the X server where main's top left corner is on the root, since the move is made from
    // outside the program.
    const auto screen_origin = [&] {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, main.x11_window(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    };
    const auto [x0, y0] = screen_origin();
    // Moves the real pointer of the display, where -1 stands for the screen it is on. The pause
    // after each step lets the move be handled on its own instead of merging into one jump.
    const auto move = [&](int x, int y) {
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XFlush(display);
        pause_ms(60);
    };
    // The overlay lies over everything; as in the program, clicks pass through it.
    ASSERT_TRUE(app->window("overlay")->set_ignore_cursor_events(true));
    // Keeps where each press landed and on what, both for the count at the end and to explain a
    // failure.
    run("main", "window.downs = []; document.addEventListener('mousedown', (e) => downs.push([e.clientX, e.clientY, e.target.id])); return true;");
    // The test page's top strip carries data-kavri-drag-region.
    move(x0 + 60, y0 + 20);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    // Time for the press to reach the page and for the move of the window to begin before the
    // pointer sets off.
    pause_ms(600);
    // Ten steps of 10 right and 5 down add up to 100 and 50, which is the distance the window is
    // expected to have moved.
    for (int step = 1; step <= 10; ++step) move(x0 + 60 + step * 10, y0 + 20 + step * 5);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(spin_until([&] { return screen_origin() == std::pair{x0 + 100, y0 + 50}; }, std::chrono::seconds(10)))
        << "from " << x0 << "," << y0 << " to " << screen_origin().first << "," << screen_origin().second
        << " after " << run("main", "return downs;");

    // A press outside the region does not move the window.
    const auto [x1, y1] = screen_origin();
    // 200 below the top edge is outside the strip that drags the window.
    move(x1 + 60, y1 + 200);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    pause_ms(600);
    for (int step = 1; step <= 5; ++step) move(x1 + 60 + step * 10, y1 + 200 + step * 5);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pause_ms(500);
    EXPECT_EQ(screen_origin(), (std::pair{x1, y1}));
    EXPECT_EQ(run("main", "return downs.length;"), 2) << "both presses reached the page";
}

}  // namespace

namespace {

TEST_F(Bridge, AViewNeverLeavesOurPagesAndAFollowedLinkOpensInTheBrowser) {
    // Asked of the view, not the page: a page being replaced cannot answer.
    const auto at_main = [] {
        return spin_until([] {
            WebKitWebView* v = view("main");
            const char* uri = webkit_web_view_get_uri(v);
            return !webkit_web_view_is_loading(v) && uri != nullptr && std::string_view(uri) == "kavri://localhost/main.html";
        }, std::chrono::seconds(10)) && spin_until([] {
            auto ready = js(view("main"), "return document.readyState === 'complete' && !!window.__KAVRI_SHELL__;");
            return ready && *ready == "true";
        }, std::chrono::seconds(10));
    };
    // Navigations that a script starts go nowhere, the browser included.
    for (const char* target : {"http://127.0.0.1:9/elsewhere", "https://example.test/script", "file:///etc/hostname",
                               "data:text/html,<p>elsewhere</p>", "about:blank",
                               "kavri-asset://localhost/%2Fetc%2Fhostname"}) {
        run("main", fmt::format("location.href = {}; return true;", json(target).dump()));
        // Lets the navigation begin. Without it at_main could look at the old page before anything
        // had been tried and pass for the wrong reason.
        pause_ms(300);
        EXPECT_TRUE(at_main()) << target;
    }
    run("main", "window.open('https://example.test/popup'); return true;");
    pause_ms(300);
    // Counts from the start of the suite, so this also needs the earlier tests to have opened
    // nothing.
    EXPECT_TRUE(browser.urls().empty());

    // Links that the user clicks open in the browser; the view stays on our page.
    run("main", R"JS(
        for (const [id, top, href, target] of [['out', 100, 'https://example.test/help', ''],
                                               ['tab', 200, 'https://example.test/tab', '_blank']]) {
          const a = document.createElement('a');
          Object.assign(a, { id, href, target, textContent: id });
          a.style.cssText = `position:fixed;left:0;top:${top}px;width:300px;height:60px;display:block;background:#ddd`;
          document.body.append(a);
        }
        return true;)JS");
    ASSERT_TRUE(app->window("overlay")->set_ignore_cursor_events(true));
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int x0 = 0, y0 = 0;
    Window child;
    // The clicks are given in root coordinates, so main's corner on the root is needed first.
    XTranslateCoordinates(display, app->window("main")->x11_window(), DefaultRootWindow(display), 0, 0, &x0, &y0, &child);
    // The links are 60 high and start at 100 and 200, so 130 and 230 are their middles; x = 100
    // lies inside their width of 300. Real button events are used because a click made by a script
    // is not the user's.
    for (int y : {130, 230}) {
        XTestFakeMotionEvent(display, -1, x0 + 100, y0 + y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        pause_ms(300);
    }
    EXPECT_TRUE(spin_until([] { return browser.urls().size() == 2; }, std::chrono::seconds(10)));
    // The order of the clicks, with both the plain link and the one that asks for a new tab.
    EXPECT_EQ(browser.urls(), (std::vector<std::string>{"https://example.test/help", "https://example.test/tab"}));
    EXPECT_TRUE(at_main());
    EXPECT_EQ(run("main", invoke_script("echo", R"({"still": true})")), (json{{"ok", {{"still", true}}}}));
    // Takes the links out again, as they would cover part of main in later tests.
    run("main", "document.getElementById('out').remove(); document.getElementById('tab').remove(); return true;");
}


// Last, since the overlay stays so: a window that covers only what its page draws goes over the
// part that an event will draw before its page gets that event, tells the page where it went
// first, and still reports its whole area as placed.
TEST_F(Bridge, AWindowCoveringOnlyWhatIsDrawnMovesOverThatPartBeforeItsPageDraws) {
    // Stands in for the code that works out what a page will draw: "draw" announces a fixed part,
    // 200 by 120 at 100,50, and any other event announces none.
    struct Drawn final : kavri::shell::DrawnArea {
        std::optional<kavri::shell::PhysicalRect> after(std::string_view event, std::string_view, kavri::shell::PhysicalSize,
                                                         double) override {
            if (event == "draw") return kavri::shell::PhysicalRect{100, 50, 200, 120};
            return std::nullopt;
        }
        void forget() override {}
    };
    kavri::shell::Window& overlay = *app->window("overlay");
    ASSERT_NO_FATAL_FAILURE(show_covering_only_drawn(overlay, std::make_unique<Drawn>()));
    EXPECT_TRUE(spin_until([&] { return viewable(overlay.x11_window()); }, std::chrono::seconds(10)));
    // Both listeners write to one list, so the list shows which of the two events came first.
    EXPECT_EQ(run("overlay", "window.seen = []; "
                             "await window.__KAVRI_SHELL__.listen('window-part', (e) => seen.push(e.payload)); "
                             "await window.__KAVRI_SHELL__.listen('draw', () => seen.push('draw')); return true;"),
              true);
    std::thread([] { app->emit_to("overlay", "draw", json(nullptr)); }).join();
    // The part's place and size together with the size of the whole area, 800 by 600, from which
    // the page can tell where in the area its window now lies.
    const json part = {{"x", 100}, {"y", 50}, {"width", 200}, {"height", 120}, {"area_width", 800}, {"area_height", 600}};
    EXPECT_TRUE(spin_until([&] { return run("overlay", "return seen;") == json{part, "draw"}; }))
        << run("overlay", "return seen;");
    const auto geometry = [&] { return root_geometry(overlay.x11_window()); };
    // On the X server the window has shrunk to the part, while the two checks below show that
    // position and size still speak of the whole area.
    EXPECT_TRUE(spin_until([&] { return geometry() == std::array<int, 4>{100, 50, 200, 120}; }))
        << geometry()[0] << "," << geometry()[1] << " " << geometry()[2] << "x" << geometry()[3];
    EXPECT_EQ(overlay.position(), (kavri::shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(overlay.size(), (kavri::shell::PhysicalSize{800, 600}));
    // Placed elsewhere, the part goes along.
    ASSERT_TRUE(overlay.set_position({40, 30}));
    // The part keeps its offset in the area: 40 + 100 is 140 and 30 + 50 is 80.
    EXPECT_TRUE(spin_until([&] { return geometry() == std::array<int, 4>{140, 80, 200, 120}; }));
}

// A part of the same size elsewhere only moves the window: its frame clock runs no layout for it,
// since a layout frame holds back the page's next frame by up to a refresh interval.
TEST_F(Bridge, AWindowMovedToAPartOfItsSizeRunsNoLayout) {
    // The first "draw" announces a part at 100,50 and later ones a part at 300,200, both 200 by
    // 120. Other events are turned away before the count, so they cannot use up the first answer.
    struct Drawn final : kavri::shell::DrawnArea {
        int draws = 0;
        std::optional<kavri::shell::PhysicalRect> after(std::string_view event, std::string_view, kavri::shell::PhysicalSize,
                                                         double) override {
            if (event != "draw") return std::nullopt;
            return ++draws == 1 ? kavri::shell::PhysicalRect{100, 50, 200, 120} : kavri::shell::PhysicalRect{300, 200, 200, 120};
        }
        void forget() override {}
    };
    kavri::shell::Window& overlay = *app->window("overlay");
    ASSERT_NO_FATAL_FAILURE(show_covering_only_drawn(overlay, std::make_unique<Drawn>()));
    const auto settle = [] { (void)spin_until([] { return false; }, std::chrono::milliseconds(300)); };
    const auto geometry = [&] { return root_geometry(overlay.x11_window()); };
    std::thread([] { app->emit_to("overlay", "draw", json(nullptr)); }).join();
    EXPECT_TRUE(spin_until([&] { return geometry() == std::array<int, 4>{100, 50, 200, 120}; }));
    settle();  // the resize and its layout are done
    // The signal counted below belongs to the frame clock of the GDK window, which is looked up
    // from the X id.
    GdkWindow* gdk = gdk_x11_window_lookup_for_display(gdk_display_get_default(), overlay.x11_window());
    ASSERT_NE(gdk, nullptr);
    int layouts = 0;
    // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
    // Connecting it swapped puts &layouts first among the arguments, so the lambda needs no other.
    const gulong counting = g_signal_connect_swapped(gdk_window_get_frame_clock(gdk), "layout",
                                                     G_CALLBACK(+[](int* n) { ++*n; }), &layouts);
    std::thread([] { app->emit_to("overlay", "draw", json(nullptr)); }).join();
    EXPECT_TRUE(spin_until([&] { return geometry() == std::array<int, 4>{300, 200, 200, 120}; }));
    // Leaves time for a layout that comes after the move, so that it would still be counted.
    settle();
    // The handler holds the address of a local variable and must be gone before this test returns,
    // because the window lives on.
    g_signal_handler_disconnect(gdk_window_get_frame_clock(gdk), counting);
    EXPECT_EQ(layouts, 0);
}

}  // namespace
