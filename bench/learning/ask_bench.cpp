// One question as the program wires it: the real coaching ports over a fake desktop (capture,
// scaling and JPEG encoding are real), the recording window layer and the stand-in service on
// 127.0.0.1. Reports how much of the whole the program's own work takes, beyond the 180 ms the
// bar must stay hidden before the capture and the stand-in's own delays: a share, not a limit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <unistd.h>

#include "windows/bar_state.hpp"
#include "app/coaching_commands.hpp"
#include "core/command_table.hpp"
#include "auth/auth.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/recording_windows.hpp"
#include "fakes/run_async.hpp"
#include "service/http.hpp"
#include "standin/standin.hpp"

namespace {

using namespace std::chrono_literals;
using kavri::wire::Json;
namespace app = kavri::app;

constexpr auto kHidden = 180ms;

Json ground_result() {
    return {{"found", true},
            {"highlight", {{"label", "Save"}, {"box", {100, 200, 150, 300}}}},
            {"confidence", 0.9},
            {"say", "Save is in the toolbar."},
            {"actions", {{{"label", "What else?"}, {"query", "What else is here?"}}}},
            {"note", ""},
            {"rejected", Json::array()},
            {"model_size", {1000, 500}},
            {"cue", {{"instruction", "Click Save."}, {"why", "It keeps your work."}, {"expected", "The star goes."}}},
            {"timing", {{"model_s", 0.1}, {"total_s", 0.2}}}};
}

// The reply is four lines ending in the "done" line that carries the full result, so the program
// goes through its early text and ring handling before it can answer.
kavri::standin::Answer stream() {
    auto answer = kavri::standin::Answer::lines(
        {{{"type", "say"}, {"text", "Looking"}},
         {{"type", "ring"}, {"highlight", {{"label", "Save"}, {"box", {100, 200, 150, 300}}}}, {"model_size", {1000, 500}}},
         {{"type", "say"}, {"text", "Found it."}},
         {{"type", "done"}, {"result", ground_result()}}},
        40ms);
    answer.delay = 60ms;
    return answer;
}

// Adds up the delays held in the answer itself, so a change to the timing in `stream` carries
// through to `fixed_ms` without a second edit.
std::chrono::milliseconds standin_delay(const kavri::standin::Answer& answer) {
    auto total = answer.delay;
    for (const auto& chunk : answer.chunks) total += chunk.delay;
    return total;
}

// The program's side of one question, signed in, the bar open, a 1920 x 1080 display.
struct World {
    // Order matters: members are built top to bottom and destroyed bottom to top. `coaching` is
    // put together from `windows`, `desk`, `gate`, `auth` and `runtime`, so it is declared after
    // them and goes first; likewise `auth` follows the `http` client and `auth_runtime` it uses.
    kavri::standin::Standin service;
    kavri::service::http::Client http;
    kavri::testing::RunTime auth_runtime{2};
    std::filesystem::path dir;
    std::unique_ptr<kavri::auth::Auth> auth;
    kavri::fakes::RecordingWindows windows;
    std::shared_ptr<kavri::fakes::FakeDesktop> desk = std::make_shared<kavri::fakes::FakeDesktop>();
    kavri::interaction::OperationGate gate;
    app::Runtime runtime{2, 2};
    app::CommandTable table{runtime};
    std::unique_ptr<app::Coaching> coaching;

    World() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/kavri-ask-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KAVRI_BACKEND", service.base().c_str(), 1);
        kavri::auth::AuthSetup setup;
        setup.http = &http;
        // Captures `this` and reads `dir` when called, so `dir` must be set before and the World
        // must stay where it was built.
        setup.session_path = [this] { return std::optional(dir / "session.json"); };
        auth = std::make_unique<kavri::auth::Auth>(auth_runtime.executor(), std::move(setup));
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        // The time stored is an hour past now in Unix seconds, well beyond the length of a run.
        // The user id has to agree with the `account_id` given to the coaching parts below.
        kavri::auth::store_session(*auth, kavri::auth::Session{"bench-access", "bench-refresh", now.count() + 3600,
                                                               {"user-1", "ada@example.com"}});
        desk->add_display(0, 0, 0, 1920, 1080, true);
        desk->pointer_error = "no pointer";
        // The same `desk` serves as both desktop and pointer, and the progress data goes to the
        // temporary directory that also holds the session file.
        coaching = std::make_unique<app::Coaching>(app::CoachingParts{
            .ui = windows.ui, .gate = gate, .auth = *auth, .runtime = runtime,
            .desktop = kavri::fakes::desktop_of(desk), .pointer = *desk,
            .progress = {.account_id = [] { return std::optional<std::string>("user-1"); },
                         .data_dir = [this] { return std::optional(dir); }}});
        app::add_coaching_commands(table, *coaching);
        (void)app::ui_open_bar(windows.ui);
    }
    ~World() {
        // Stopped before anything else, while the directory and the members that its work uses
        // still exist.
        runtime.stop();
        std::error_code ec;
        // The error_code form reports a failed removal in `ec`, which is ignored, where the other
        // form would throw out of a destructor and end the process.
        std::filesystem::remove_all(dir, ec);
    }

    // Turns the callback of `dispatch` into a blocking call: the callback fulfils the promise and
    // this thread waits on its future.
    bool ask() {
        std::promise<app::Answer> done;
        auto answer = done.get_future();
        table.dispatch({"ask", "spotlight", {{"target", "Where is Save?"}}},
                       [&done](app::Answer a) { done.set_value(std::move(a)); });
        if (answer.wait_for(30s) != std::future_status::ready) return false;
        const auto got = answer.get();
        windows.take();
        // An empty answer is ruled out before its value is looked at; a reply whose "ok" is not
        // true counts as a failure too.
        return got && got->value()["ok"] == true;
    }
};

void AskNativeShare(benchmark::State& state) {
    World world;
    const auto answer = stream();
    world.service.script("POST", "/ground/stream", answer);
    const double fixed_ms = std::chrono::duration<double, std::milli>(kHidden + standin_delay(answer)).count();
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!world.ask()) {
            state.SkipWithError("the question was not answered");
            break;
        }
        // Held in seconds because SetIterationTime expects seconds; the running total is kept in
        // milliseconds to match `fixed_ms`.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        total_ms += took.count() * 1000;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0) return;
    const double whole = total_ms / n;
    state.counters["whole_ms"] = whole;
    state.counters["fixed_ms"] = fixed_ms;
    // What remains after the fixed waits, so late timers and the loopback exchange count as native
    // too. With a whole of 500 ms and 400 ms fixed, this is 100 ms and the share is 0.2.
    state.counters["native_ms"] = whole - fixed_ms;
    state.counters["native_share"] = (whole - fixed_ms) / whole;
}
// Manual time makes the reported figure the one measured around `ask`; building the World falls
// outside it.
BENCHMARK(AskNativeShare)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
