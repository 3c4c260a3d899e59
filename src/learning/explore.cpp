/*
 * Turns one armed request and one pointer reading into an explanation. explore_task copies the
 * request out of the session, takes the gate and passes whatever explain returns, answer or error,
 * to the result port. explain disarms, finds the window, captures it, turns the pointer into
 * fractions of the picture and posts both, then has the reply shown. The context is checked
 * against the session while the reply is awaited.
 */
#include "learning/explore.hpp"

#include <cmath>

#include "capture/base64.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
using capture::base64;

namespace {

// The upper end is excluded because a value of 1 lies just past the last pixel. Dividing by a zero
// frame size gives infinity or NaN, which is refused here too.
bool fraction(double value) { return std::isfinite(value) && value >= 0 && value < 1; }

// Steps after the gate was taken, up to the outcome handed to the result closure.
asio::awaitable<ExploreOutcome> explain(const ExplorePorts& ports, const ExploreRequest& request, PointerReading pointer) {
    // A failed reading returns before the disarm step, so it doesn't use up the arming; failures
    // after that step do.
    if (!pointer) co_return std::unexpected(pointer.error());
    if (auto disarmed = co_await ports.disarm(request.context_id); !disarmed) co_return std::unexpected(disarmed.error());
    ports.send_working(request.request_id);
    auto window = co_await ports.window_under_pointer(*pointer, request.scope);
    if (!window) co_return std::unexpected(window.error());
    auto capture = co_await ports.observe(request.scope, request.context_id, *window);
    if (!capture) co_return std::unexpected(capture.error());
    // Comes after the capture but before the request, so a covered point costs no call to the
    // service.
    if (auto open = co_await ports.check_uncovered(*window, *pointer); !open) co_return std::unexpected(open.error());
    auto point = point_in_frame(capture->frame, pointer->x, pointer->y);
    if (!point) co_return std::unexpected(point.error());
    const std::string body = explore_body(*capture, *point);
    const ContextCheck current = [&ports](std::uint64_t id) -> std::expected<void, std::string> {
        auto seen = session_snapshot(ports.session, id);
        if (!seen) return std::unexpected(seen.error());
        return {};
    };
    // The closure owns copies of post and body, so a request still winding down after the wait
    // ends doesn't depend on this frame.
    std::function<asio::awaitable<std::expected<GroundRes, std::string>>(service::http::CancelFlag)> send =
        [post = ports.post, body](service::http::CancelFlag cancel) { return post(body, std::move(cancel)); };
    auto reply = co_await wait_while_current<GroundRes>(current, request.context_id, std::move(send), ports.poll);
    if (!reply) co_return std::unexpected(reply.error());
    const ScreenRect rect{capture->rect.x, capture->rect.y, capture->rect.w, capture->rect.h};
    auto answer = co_await ports.show_answer(std::move(*reply), capture->frame, rect, request.context_id);
    co_return answer;
}

}  // namespace

// With origin (100, 50), size (800, 600) and a menu bar of 24, the pointer (300, 200) gives (0.25,
// 0.25). At y 60 it is 10 below the top and refused as menu bar; at y 74 it is exactly 24 below
// and accepted.
std::expected<std::pair<double, double>, std::string> point_in_frame(const Frame& frame, double x, double y) {
    const double u = (x - frame.screen_origin[0]) / frame.screen_size[0];
    const double v = (y - frame.screen_origin[1]) / frame.screen_size[1];
    if (!fraction(u) || !fraction(v)) return std::unexpected(std::string(kPointOutside));
    if (frame.menu_bar_pt > y - frame.screen_origin[1]) return std::unexpected(std::string(kPointInMenuBar));
    return std::pair{u, v};
}

std::string explore_body(const capture::Capture& capture, std::pair<double, double> point) {
    wire::Json body = wire::Json::object();
    body["app"] = "the application under the pointer";
    body["frame"] = wire::to_value(capture.frame);
    body["image"] = base64(capture.jpeg);
    body["point"] = wire::Json::array({point.first, point.second});
    std::string text;
    wire::append_value(text, body);
    return text;
}

asio::awaitable<void> explore_task(const ExplorePorts& ports, PointerReading pointer) {
    std::optional<ExploreRequest> request;
    // The lock is held for this statement only. The request is copied out, so no session lock is
    // kept across the awaits below.
    if (auto locked = ports.session.lock(); locked) request = (*locked)->explore_request;
    if (!request) co_return;  // not armed, or the lock is poisoned: nothing to say
    auto entered = ports.gate.try_enter();
    if (!entered) co_return;  // another operation runs: the request stays armed
    // The gate entry stays in its local until the result port has finished, not just until the
    // explanation is ready.
    auto outcome = co_await explain(ports, *request, std::move(pointer));
    co_await ports.result(request->context_id, request->request_id, std::move(outcome));
}

}  // namespace kavri::learning
