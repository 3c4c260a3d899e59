#include "learning/step.hpp"

#include <fmt/format.h>

#include <chrono>

#include "learning/base64.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

wire::Answer failed_step_answer(const service::ServiceError& error) {
    wire::Answer answer;
    answer.ok = false;
    answer.say = service::service_error_text(error);
    answer.detail = service::service_error_status(error);
    return answer;
}

asio::awaitable<std::expected<wire::Answer, std::string>> step(const StepPorts& ports, StepArgs args) {
    auto entered = ports.gate.try_enter();
    if (!entered) co_return std::unexpected(entered.error());
    auto context = co_await ports.begin_interaction();
    if (!context) co_return std::unexpected(context.error());
    const std::uint64_t context_id = *context;
    if (!ports.overlay_exists()) co_return std::unexpected(std::string("no overlay window"));

    const auto observe_start = Clock::now();
    auto capture = co_await ports.observe(args.scope, context_id);
    if (!capture) co_return std::unexpected(capture.error());
    const auto observed = Clock::now() - observe_start;
    const ScreenRect overlay_rect{capture->rect.x, capture->rect.y, capture->rect.w, capture->rect.h};
    ports.place_overlay(overlay_rect);

    TeachReq request;
    request.image = base64(capture->jpeg);
    request.course_id = args.course_id;
    request.progress = ports.load_progress(args.course_id);
    request.frame = capture->frame;
    request.at = args.at;
    const auto request_start = Clock::now();
    auto reply = co_await ports.teach(wire::to_text(request));

    const auto now = Clock::now();
    fmt::print(ports.errors, "step timing: capture {:.2f}s \u00b7 backend {:.2f}s \u00b7 total {:.2f}s\n", seconds(observed),
               seconds(now - request_start), seconds(now - observe_start));
    std::fflush(ports.errors);

    if (!reply) co_return failed_step_answer(reply.error());
    auto answer = co_await ports.show_answer(std::move(*reply), args.course_id, capture->frame, overlay_rect, context_id);
    co_return answer;
}

}  // namespace kavri::learning
