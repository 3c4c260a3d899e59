/*
 * Connects the coaching flows in learning to the windows, capture, network and session of the
 * running program. Coaching builds one set of ports per flow; the flows decide the order of steps,
 * and the ports decide where each step runs. Window work goes to the UI thread, most capture work
 * to the run time's blocking threads, and requests go out with the sign-in state. Commands and the
 * explore reaction parse their input and start a flow with these ports. A context id accompanies
 * the work, so steps can be checked against the current session.
 */
#include "app/coaching_commands.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>

#include "windows/bar_state.hpp"
#include "windows/bar_window.hpp"
#include "core/command_table.hpp"
#include "windows/explore_closures.hpp"
#include "windows/gesture_closures.hpp"
#include "windows/overlay_window.hpp"
#include "windows/place_window.hpp"
#include "core/ui_thread.hpp"
#include "auth/auth.hpp"
#include "capture/checks.hpp"
#include "capture/frontmost.hpp"
#include "learning/backend_json.hpp"
#include "learning/courses.hpp"
#include "learning/ground_stream.hpp"
#include "learning/teach.hpp"
#include "wire/args.hpp"

namespace kavri::app {
namespace {

using learning::Done;

Target window_scope(std::uint32_t id) { return Target{wire::TargetKind::window, id}; }

// A hide's outcome, dated: a window's hide is flushed to the display server before it returns.
learning::Hidden hidden_now(const Outcome& hide) {
    if (!hide) return std::unexpected(hide.error());
    return std::chrono::steady_clock::now();
}

// The value of a UI-thread query, or none when the UI thread could not be reached.
template <class T, class Query>
std::optional<T> ask_ui(UiWindows& ui, Query query) {
    // The closure refers to the query on the caller's stack, so this relies on run_on_ui_thread
    // finishing with the closure before it returns. When T is itself optional, an empty outer
    // value means the UI thread gave no answer, and an empty inner one means the query found
    // nothing.
    auto answer = run_on_ui_thread(ui.poster, [&ui, &query](shell::Poster&) -> std::expected<T, std::string> {
        return query(ui);
    });
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

}  // namespace

RequestFailure request_failure(const service::ServiceError& error) {
    return {service::service_error_text(error), service::service_error_status(error)};
}

// The ports' closures capture this, so the object must stay at one address for as long as a flow
// may use them. Members are initialized in the order the class declares them: parts_ has to come
// before the ports, and ask_ before step_, because make_step copies closures out of ask_.
Coaching::Coaching(CoachingParts parts)
    : parts_(std::move(parts)),
      observe_(make_observe()),
      pointer_(make_pointer()),
      ask_(make_ask()),
      step_(make_step()),
      check_(make_check()),
      explore_(make_explore()) {
    parts_.ui.show_coach = [this](std::uint64_t context_id) { return show_coach(context_id); };
    // Captures copies of the place and the error stream instead of this, so a save needs nothing
    // else from the object. A failure yields two texts: a log line with the course and error, and
    // a sentence made from the cause alone.
    parts_.ui.save_progress = [place = parts_.progress, errors = parts_.ui.errors](std::string_view course_id,
                                                                                  const nlohmann::json& progress) {
        auto saved = learning::save_progress(place, course_id, progress);
        if (!saved) {
            // The sentence goes to the user without paths; the log keeps where it failed.
            std::fprintf(errors, "%s\n", learning::progress_log_line(course_id, saved.error()).c_str());
            return std::expected<void, std::string>(std::unexpect, learning::progress_not_saved(saved.error().cause));
        }
        return std::expected<void, std::string>();
    };
}

// ---- the shared pieces ----

std::expected<learning::Begun, std::string> Coaching::begin_here(Target scope) {
    // Must run on the UI thread, since it calls the window closures directly. The hidden field has
    // three states: empty when no hide was tried here, an error when the hide failed, and a time
    // when it succeeded. A failed hide does not fail the beginning; it travels on to the
    // observation.
    UiWindows& ui_windows = parts_.ui;
    auto context_id = ui_begin_interaction(ui_windows);
    if (!context_id) return std::unexpected(context_id.error());
    learning::Begun begun{*context_id, ui_windows.has(kOverlayLabel), std::nullopt};
    if (begun.overlay && learning::clears_and_hides_at_once(scope, std::nullopt)) {
        begun.hidden = hidden_now(ui_hide_for_capture(ui_windows, *context_id));
    }
    return begun;
}

asio::awaitable<std::expected<learning::Begun, std::string>> Coaching::begin_interaction(Target scope) {
    // The route for callers that are not on the UI thread: it posts begin_here there and suspends
    // until the result is back. The ask command calls begin_here directly instead.
    co_return co_await ui(parts_.ui.poster, [this, scope](shell::Poster&) { return begin_here(scope); });
}

bool Coaching::overlay_exists() {
    // An unreachable UI thread counts as no overlay, so the caller gets a plain yes or no.
    return ask_ui<bool>(parts_.ui, [](UiWindows& u) { return u.has(kOverlayLabel); }).value_or(false);
}

asio::awaitable<std::expected<capture::Capture, std::string>> Coaching::observe(Target scope, std::uint64_t context_id,
                                                                                std::optional<WindowFacts> preset,
                                                                                std::optional<learning::Hidden> hidden) {
    co_return co_await learning::observe(observe_, scope, context_id, preset, std::move(hidden));
}

void Coaching::place_overlay(ScreenRect rect) {
    // A placement that fails leaves the overlay where it was; the answer still arrives. It is
    // queued, not waited for: the UI thread runs it before any ring drawn after it.
    (void)parts_.ui.poster.post([this, rect] {
        // Looked up when the task runs, not when it is queued, because the overlay may be gone by
        // then. In that case nothing is placed.
        shell::Window* overlay = parts_.ui.window(kOverlayLabel);
        if (overlay != nullptr) (void)place_window(*overlay, rect.x, rect.y, rect.w, rect.h);
    });
}

// Takes a plain function pointer, so a closure passed here can carry no state beyond the windows
// and the context id. The coroutine suspends while the UI thread runs it, then resumes with its
// outcome.
asio::awaitable<Done> Coaching::on_ui(Outcome (*closure)(UiWindows&, std::uint64_t), std::uint64_t context_id) {
    UiWindows& ui_windows = parts_.ui;
    co_return co_await ui(ui_windows.poster,
                          [&ui_windows, closure, context_id](shell::Poster&) { return closure(ui_windows, context_id); });
}

asio::awaitable<learning::Hidden> Coaching::hide_on_ui(Outcome (*closure)(UiWindows&, std::uint64_t),
                                                      std::uint64_t context_id) {
    UiWindows& ui_windows = parts_.ui;
    // The time is taken inside the UI closure, straight after the hide, not when the coroutine
    // resumes. If the hide ends at 100 ms and the coroutine resumes at 130 ms, the result says 100
    // ms, so a wait counted from the hide is not lengthened by the trip back.
    co_return co_await ui(ui_windows.poster, [&ui_windows, closure, context_id](shell::Poster&) {
        return hidden_now(closure(ui_windows, context_id));
    });
}

asio::awaitable<void> Coaching::sleep(std::chrono::milliseconds duration) {
    // The timer uses the coroutine's own executor and suspends it, so no worker thread is held
    // while waiting.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> Coaching::sleep_until(std::chrono::steady_clock::time_point deadline) {
    // Takes a point in time, not a length: with a deadline 50 ms after a hide, 20 ms already spent
    // leaves a wait of 30 ms. A deadline already past completes without a further delay.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> Coaching::show_bar(std::uint64_t context_id) {
    // Queued, not waited for: the question goes on to the service while the bar comes back.
    // The closure checks the context itself.
    (void)parts_.ui.poster.post([this, context_id] { (void)ui_show_bar(parts_.ui, context_id); });
    co_return;
}

asio::awaitable<void> Coaching::show_after_capture(std::uint64_t context_id) {
    // The bar's return is queued first and the notice that the observation was taken second.
    // Neither is waited for, so the flow goes on while the UI thread works through them.
    co_await show_bar(context_id);
    (void)parts_.ui.poster.post([this, context_id] { (void)ui_observation_taken(parts_.ui, context_id); });
}

// The request id and outcome are taken by value, so they live in this coroutine's frame. That is
// what lets the UI closure below hold them by reference while the coroutine is suspended.
asio::awaitable<void> Coaching::explore_result(std::uint64_t context_id, std::string request_id,
                                              learning::ExploreOutcome outcome) {
    UiWindows& ui_windows = parts_.ui;
    // Its own outcome is not looked at: a stale context sends nothing, by design.
    (void)co_await ui(ui_windows.poster, [&ui_windows, context_id, &request_id, &outcome](shell::Poster&) {
        return ui_explore_result(ui_windows, context_id, request_id, outcome);
    });
}

// A context is current as long as the session still yields a snapshot for its id; no separate flag
// has to be kept in step.
bool Coaching::current(std::uint64_t context_id) { return session_snapshot(parts_.ui.session, context_id).has_value(); }

void Coaching::early_ring(const wire::Early& early, const Frame& frame, ScreenRect overlay_rect,
                          std::uint64_t context_id) {
    // The box comes in the model's picture size and is mapped with the frame and the overlay's top
    // left corner. Passing early.model_size matters: without the size the box was measured in, it
    // could not be scaled to the frame.
    const auto mapped = map_box(early.highlight, frame, ScreenPoint{overlay_rect.x, overlay_rect.y}, early.model_size);
    if (!mapped) return;  // a box that maps to nothing finite is never drawn
    (void)run_on_ui_thread(parts_.ui.poster, [this, &mapped, overlay_rect, context_id](shell::Poster&) {
        return ui_early_rings(parts_.ui, mapped->ring, overlay_rect, mapped->desktop, context_id);
    });
}

// ---- observation ----

learning::ObservePorts Coaching::make_observe() {
    // The ports for taking a picture of the scope. Window steps go to the UI thread and the
    // captures to blocking threads, except frontmost, which runs on the calling thread.
    learning::ObservePorts ports{.session = parts_.ui.session};
    ports.observation_clear = [this](std::uint64_t id) { return on_ui(ui_observation_clear, id); };
    ports.clear_and_hide = [this](std::uint64_t id) { return hide_on_ui(ui_hide_for_capture, id); };
    ports.frontmost = [this]() -> std::optional<learning::Frontmost> {
        const auto& desktop = parts_.desktop;
        auto front = capture::frontmost_window(*desktop.windows, parts_.ui.own_pid);
        if (!front) return std::nullopt;
        // The process id is returned even when the window's facts cannot be read, so there are
        // three results: nothing in front, a process id alone, or a process id with facts.
        learning::Frontmost found{front->pid, std::nullopt};
        if (auto facts = capture::target_window(desktop, parts_.ui.own_pid, window_scope(front->id))) found.facts = *facts;
        return found;
    };
    ports.scope_window = [this](std::uint32_t window_id) {
        // The job copies the desktop, process id and window id, so the blocking thread reads
        // nothing through this object while it works.
        return parts_.runtime.run_blocking([desktop = parts_.desktop, pid = parts_.ui.own_pid, window_id] {
            return capture::target_window(desktop, pid, window_scope(window_id));
        });
    };
    ports.hide_bar = [this](std::uint64_t id) { return hide_on_ui(ui_hide_bar, id); };
    ports.sleep_until = [this](std::chrono::steady_clock::time_point deadline) { return sleep_until(deadline); };
    ports.capture_scope = [this](std::optional<WindowFacts> known, std::optional<WindowFacts> front, Target scope,
                                 std::optional<std::uint32_t> front_pid) {
        return parts_.runtime.run_blocking(
            [desktop = parts_.desktop, known, front, scope,
             front_pid]() -> std::expected<std::pair<capture::Capture, std::optional<WindowFacts>>, std::string> {
                // Capture errors are passed on unchanged. On success the picture is moved, not
                // copied, and paired with the window it was taken of, which may be empty.
                auto captured = capture::capture_scope(desktop, known, front, scope, front_pid);
                if (!captured) return std::unexpected(captured.error());
                return std::pair{std::move(captured->capture), captured->window};
            });
    };
    // Observation uses the variant that also reports the picture as taken. The attempt check below
    // uses plain show_bar, which brings the bar back without that report.
    ports.show_bar = [this](std::uint64_t id) { return show_after_capture(id); };
    return ports;
}

// ---- ask and step ----

learning::AskPorts Coaching::make_ask() {
    learning::AskPorts ports{.gate = parts_.gate};
    ports.begin_interaction = [this](Target scope) { return begin_interaction(scope); };
    // Called directly and only on the UI thread, by the head of the ask command. The
    // begin_interaction port above reaches the same function from other threads.
    ports.begin_here = [this](Target scope) { return begin_here(scope); };
    ports.observe = [this](Target scope, std::uint64_t id, std::optional<learning::Hidden> hidden) {
        // No window is chosen beforehand here, but a hide already done in begin_here is handed
        // over with its time. Explore does the reverse: it passes a window and no hide.
        return observe(scope, id, std::nullopt, std::move(hidden));
    };
    ports.place_overlay = [this](ScreenRect rect) { place_overlay(rect); };
    ports.current = [this](std::uint64_t id) { return current(id); };
    ports.send_partial = [this](const std::string& text) {
        (void)parts_.ui.events.send(kBarLabel, "answer-partial", json_text(nlohmann::json(text)));
    };
    ports.early_ring = [this](const wire::Early& early, const Frame& frame, ScreenRect rect, std::uint64_t id) {
        early_ring(early, frame, rect, id);
    };
    ports.stream = [this](std::string body, std::function<bool(std::string_view)> on_piece) {
        return learning::ground_stream(parts_.auth, std::move(body), std::move(on_piece));
    };
    ports.show_answer = [this](learning::AskOutcome outcome, Frame frame, ScreenRect rect, std::uint64_t id) {
        // Turns the service's error into the failure the UI closure takes, with both text and
        // status, while a good answer is moved through. Either way the result reaches the UI
        // thread, so failures are handled there as well.
        AskOutcome shown = outcome ? AskOutcome(std::move(*outcome))
                                   : AskOutcome(std::unexpected(request_failure(outcome.error())));
        UiWindows& ui_windows = parts_.ui;
        return ui(ui_windows.poster, [&ui_windows, shown = std::move(shown), frame, rect, id](shell::Poster&) {
            return ui_show_ask_answer(ui_windows, shown, frame, rect, id);
        });
    };
    return ports;
}

learning::StepPorts Coaching::make_step() {
    learning::StepPorts ports{.gate = parts_.gate};
    // These three are copies of the ask closures and behave the same. They are empty if ask_ has
    // not been built yet, and calling an empty std::function throws.
    ports.begin_interaction = ask_.begin_interaction;
    ports.observe = ask_.observe;
    ports.place_overlay = ask_.place_overlay;
    ports.load_progress = [place = parts_.progress](const std::string& course_id) {
        return learning::load_progress(place, course_id);
    };
    ports.teach = [this](std::string body) { return learning::post_teach(parts_.auth, std::move(body)); };
    ports.show_answer = [this](learning::TeachRes reply, std::string course_id, Frame frame, ScreenRect rect,
                               std::uint64_t id) {
        UiWindows& ui_windows = parts_.ui;
        StepInputs inputs{std::move(course_id), std::move(reply), frame, rect, id};
        // The inputs are moved into the closure, so they stay valid after this port returns its
        // awaitable.
        return ui(ui_windows.poster, [&ui_windows, inputs = std::move(inputs)](shell::Poster&) {
            return ui_show_step_answer(ui_windows, inputs);
        });
    };
    return ports;
}

// ---- attempt check ----

learning::CheckPorts Coaching::make_check() {
    learning::CheckPorts ports{.gate = parts_.gate};
    // Hands over the snapshot itself, where the other flows' current port only says whether there
    // is one. It is empty once the context is stale.
    ports.snapshot = [this](std::uint64_t id) { return session_snapshot(parts_.ui.session, id); };
    ports.check_clear = [this](std::uint64_t id) { return on_ui(ui_check_clear, id); };
    ports.sleep = [this](std::chrono::milliseconds d) { return sleep(d); };
    ports.recapture = [this](std::optional<WindowFacts> window, Target scope) {
        // The attempt is judged on this picture: the cleared ring and card must be gone from it.
        return parts_.runtime.run_blocking([&ui = parts_.ui, desktop = parts_.desktop, window, scope] {
            // Has to precede the capture, in the same blocking job. Otherwise the new picture
            // could still contain our own ring and card and be judged with them in it.
            await_overlay_cleared(ui);
            return capture::capture_verified(desktop, window, scope);
        });
    };
    ports.show_bar = [this](std::uint64_t id) { return show_bar(id); };
    ports.post = [this](std::string body, service::http::CancelFlag cancel) {
        return learning::post_backend_json<learning::Checked>(parts_.auth, "/check-attempt", std::move(body),
                                                               std::move(cancel));
    };
    ports.show_result = [this](learning::CheckVerdict verdict) {
        const Observation& seen = verdict.observation;
        // Filled by position, so the order must match the struct's fields. The first five values
        // describe the earlier observation; new_frame and recapture_rect belong to the new
        // picture. Moving verdict.verdict leaves the observation that seen refers to untouched.
        CheckInputs inputs{seen.window,          seen.guidance,        seen.scope,
                           seen.image,           seen.overlay_origin,  verdict.new_frame,
                           verdict.recapture_rect, std::move(verdict.verdict), verdict.context_id};
        UiWindows& ui_windows = parts_.ui;
        return ui(ui_windows.poster, [&ui_windows, inputs = std::move(inputs)](shell::Poster&) {
            return ui_show_check_result(ui_windows, inputs);
        });
    };
    return ports;
}

// ---- Explore ----

learning::ExplorePorts Coaching::make_explore() {
    // Explore's ports differ from ask's in that the window is found under the pointer first, then
    // passed to the observation as its preset. Lookups and the check for covering windows run on
    // blocking threads.
    learning::ExplorePorts ports{.session = parts_.ui.session, .gate = parts_.gate};
    ports.disarm = [this](std::uint64_t id) { return on_ui(ui_disarm_explore, id); };
    ports.send_working = [this](const std::string& request_id) {
        (void)parts_.ui.events.send(kBarLabel, "explore-working", json_text({{"request_id", request_id}}));
    };
    ports.window_under_pointer = [this](ScreenPoint at, Target scope) {
        return parts_.runtime.run_blocking([desktop = parts_.desktop, at, scope] {
            return capture::window_under_pointer(desktop, at.x, at.y, scope);
        });
    };
    ports.observe = [this](Target scope, std::uint64_t id, WindowFacts preset) {
        // The preset fixes which window is observed. The empty last argument says nothing has been
        // hidden yet for this picture.
        return observe(scope, id, preset, std::nullopt);
    };
    ports.check_uncovered = [this](WindowFacts window, ScreenPoint at) {
        return parts_.runtime.run_blocking([desktop = parts_.desktop, window, at]() -> Done {
            // A local point viewed as a span of one. It only has to live for the call, since the
            // result is returned by value.
            const capture::Point aim{at.x, at.y};
            return capture::check_target_uncovered(desktop, window, std::span<const capture::Point>(&aim, 1));
        });
    };
    ports.post = [this](std::string body, service::http::CancelFlag cancel) {
        return learning::post_backend_json<learning::GroundRes>(parts_.auth, "/explore", std::move(body),
                                                                 std::move(cancel));
    };
    ports.show_answer = [this](learning::GroundRes reply, Frame frame, ScreenRect rect, std::uint64_t id) {
        UiWindows& ui_windows = parts_.ui;
        ExploreAnswerInputs inputs{std::move(reply), frame, rect, id};
        return ui(ui_windows.poster, [&ui_windows, inputs = std::move(inputs)](shell::Poster&) {
            return ui_show_explore_answer(ui_windows, inputs);
        });
    };
    ports.result = [this](std::uint64_t id, std::string request_id, learning::ExploreOutcome outcome) {
        return explore_result(id, std::move(request_id), std::move(outcome));
    };
    return ports;
}

// ---- the coach card ----

learning::PointerPorts Coaching::make_pointer() {
    // These ports serve the pointer loop, which runs as a task of the run time. Questions about
    // windows therefore go through ask_ui, unlike in show_coach, which asks the windows directly.
    learning::PointerPorts ports;
    ports.current = [this](std::uint64_t id) { return current(id); };
    ports.overlay_exists = [this] { return overlay_exists(); };
    ports.read_pointer = [this]() -> std::optional<platform::PointerState> {
        auto state = parts_.pointer.read();
        // A failed reading becomes none and its error text is dropped, so the loop sees only that
        // there is no position.
        if (!state) return std::nullopt;
        return *state;
    };
    ports.bar_bounds = [this]() -> std::optional<ScreenRect> {
        // Flattens two levels of optional: no answer from the UI thread and no bounds for the bar
        // both come out as none.
        return ask_ui<std::optional<ScreenRect>>(parts_.ui, [](UiWindows& u) { return spotlight_bounds(u); })
            .value_or(std::nullopt);
    };
    ports.send_overlay = [this](std::string_view event, std::string json) {
        (void)parts_.ui.events.send(kOverlayLabel, event, std::move(json));
    };
    return ports;
}

void Coaching::start_loop(std::uint64_t generation, std::uint64_t context_id, ScreenPoint origin) {
    // Returns without waiting for the loop. The loop's ports reach back into this object, so it
    // must outlive the tasks of the run time.
    parts_.runtime.spawn(learning::track_pointer(learning::PointerLoop(pointer_, generation, context_id, origin)));
}

// Runs on the UI thread, where it may use the windows directly. The ports are built for this one
// call and live on its stack; only the pointer loop it may start goes on afterwards, with the
// member ports instead.
Outcome Coaching::show_coach(std::uint64_t context_id) {
    UiWindows& u = parts_.ui;
    const learning::CoachPorts ports{
        .snapshot = [&u](std::uint64_t id) { return session_snapshot(u.session, id); },
        .overlay_exists = [&u] { return u.has(kOverlayLabel); },
        .show_overlay = [&u] { return show_overlay(u); },
        .send_overlay = [&u](std::string_view event, std::string json) -> Outcome {
            // The plain false from send_overlay is given a sentence here, because the flow expects
            // an outcome with an error text.
            if (!send_overlay(u, event, std::move(json))) return std::unexpected(std::string("no overlay"));
            return {};
        },
        .start_loop = [this](std::uint64_t generation, std::uint64_t id, ScreenPoint origin) {
            start_loop(generation, id, origin);
        },
    };
    return learning::show_coach(ports, context_id);
}

// ---- the commands ----

namespace {

template <class T>
Answer value_or_error(const std::expected<T, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return shell::JsonText::of(*result);
}

// Reads the arguments one by one and stops at the first error, so a call with several bad
// arguments reports only the first. With target alone, the result has display 0 as scope, an empty
// history and no lesson. An optional argument of the wrong form is an error, not a missing value.
std::expected<learning::AskArgs, std::string> ask_args(const CommandCall& call) {
    const wire::Args args(call.name, call.payload);
    auto target = args.required<std::string>("target");
    if (!target) return std::unexpected(target.error());
    auto scope = args.optional<Target>("scope");
    if (!scope) return std::unexpected(scope.error());
    auto history = args.optional<std::vector<wire::Turn>>("history");
    if (!history) return std::unexpected(history.error());
    auto lesson = args.optional<wire::Json>("lesson");
    if (!lesson) return std::unexpected(lesson.error());
    return learning::AskArgs{std::move(*target), scope->value_or(Target{wire::TargetKind::display, 0}),
                             history->value_or(std::vector<wire::Turn>{}), std::move(*lesson)};
}

// Wraps a refusal as a task, so a head that fails early has the same return type as one that goes
// on. The sentence is taken by value because the coroutine may run after the caller's copy is
// gone.
asio::awaitable<Answer> refused(std::string sentence) { co_return std::unexpected(std::move(sentence)); }

using EnteredAsk = std::pair<learning::AskArgs, learning::Entered>;

// The shared pointer is a parameter, so the coroutine's frame keeps the arguments and the entry
// alive until the answer is ready. The ports are only referred to and belong to Coaching.
asio::awaitable<Answer> ask_entered(const learning::AskPorts& ports, std::shared_ptr<EnteredAsk> held) {
    co_return value_or_error(co_await learning::ask(ports, held->first, held->second));
}

// The arguments read, the gate taken and the question begun (the overlay cleared, the bar
// hidden) where the call arrives on the UI thread: the capture waits from the hide, and a trip
// back there could wait behind a frame being drawn.
TaskRest ask_head(Coaching& coaching, CommandCall call) {
    auto args = ask_args(call);
    if (!args) return [sentence = args.error()] { return refused(sentence); };
    const learning::AskPorts& ports = coaching.ask_ports();
    const Target scope = args->scope;
    // The closure is called within enter_interaction, so begin_here runs on this same UI thread.
    // If the entry is refused, the error becomes the command's answer and no ask task is started.
    auto entered = learning::enter_interaction(ports.gate, [&] { return ports.begin_here(scope); });
    if (!entered) return [sentence = entered.error()] { return refused(sentence); };
    // One shared pair serves both the returned closure and the coroutine it starts, so the entry
    // is neither copied nor ended when the closure goes away.
    auto held = std::make_shared<EnteredAsk>(std::move(*args), std::move(*entered));
    return [&ports, held] { return ask_entered(ports, held); };
}

asio::awaitable<Answer> step_command(Coaching& coaching, CommandCall call) {
    // The call is a by-value parameter, so its name and payload stay in the coroutine's frame
    // across the wait below.
    const wire::Args args(call.name, call.payload);
    auto course = args.required<std::string>("courseId");
    if (!course) co_return std::unexpected(course.error());
    auto scope = args.optional<Target>("scope");
    if (!scope) co_return std::unexpected(scope.error());
    auto at = args.optional<std::uint32_t>("at");
    if (!at) co_return std::unexpected(at.error());
    // A missing scope becomes display 0, but a missing at stays empty and is left for the step
    // flow to resolve.
    learning::StepArgs step{std::move(*course), scope->value_or(Target{wire::TargetKind::display, 0}), *at};
    co_return value_or_error(co_await learning::step(coaching.step_ports(), std::move(step)));
}

asio::awaitable<Answer> check_command(Coaching& coaching, CommandCall call) {
    const wire::Args args(call.name, call.payload);
    auto context_id = args.required<std::uint64_t>("contextId");
    if (!context_id) co_return std::unexpected(context_id.error());
    co_return value_or_error(co_await learning::check_attempt(coaching.check_ports(), *context_id));
}

}  // namespace

// The table keeps closures that refer to coaching, so coaching must outlive it. Only ask is a
// headed task: its head runs as the call arrives and the remainder as a task. The other two run
// wholly as tasks and reach the UI thread through their ports.
void add_coaching_commands(CommandTable& table, Coaching& coaching) {
    table.add_headed_task("ask", windows_for("ask"), [&coaching](CommandCall call) { return ask_head(coaching, std::move(call)); });
    table.add_task("step", windows_for("step"),
                   [&coaching](CommandCall call) { return step_command(coaching, std::move(call)); });
    table.add_task("check_attempt", windows_for("check_attempt"),
                   [&coaching](CommandCall call) { return check_command(coaching, std::move(call)); });
    learning::add_course_commands(table, coaching.parts().auth);
}

// Fills in the two reactions the explore shortcut needs. Both closures hold references, to the
// pointer and to coaching, which must therefore outlive the reactions.
void add_explore_reactions(ShortcutReactions& reactions, Coaching& coaching) {
    platform::Pointer& pointer = coaching.parts().pointer;
    reactions.pointer_location = [&pointer]() -> PointerReading {
        auto state = pointer.read();
        if (!state) return std::unexpected(state.error());
        return PointerPosition{static_cast<double>(state->x), static_cast<double>(state->y)};
    };
    reactions.explore_task = [&coaching](PointerReading reading) {
        // Converts between two reading types with the same meaning. A failed reading is not
        // dropped: its error goes into the explore flow, which is started either way.
        learning::PointerReading where = reading ? learning::PointerReading(ScreenPoint{reading->x, reading->y})
                                                 : learning::PointerReading(std::unexpected(reading.error()));
        return learning::explore_task(coaching.explore_ports(), std::move(where));
    };
}

}  // namespace kavri::app
