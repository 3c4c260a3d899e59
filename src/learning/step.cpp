/*
 * Runs one course step: observes the screen, sends the capture with the stored progress to the
 * service, and passes the reply on to be shown. A failure before the request ends in an error,
 * while a failed request still yields an answer, with `ok` false.
 */
#include "learning/step.hpp"

#include <fmt/format.h>

#include <chrono>

#include "capture/base64.hpp"
#include "learning/prologue.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
using capture::base64;

wire::Answer failed_step_answer(const service::ServiceError& error) {
    wire::Answer answer;
    answer.ok = false;
    answer.say = service::service_error_text(error);
    answer.detail = service::service_error_status(error);
    return answer;
}

asio::awaitable<std::expected<wire::Answer, std::string>> step(const StepPorts& ports, StepArgs args) {
    auto opened = co_await open_interaction(ports, args.scope);
    if (!opened) co_return std::unexpected(opened.error());
    // A reference, so the gate's guard stays in `opened` until the coroutine ends.
    Interaction& begun = *opened;
    const std::uint64_t context_id = begun.context_id;
    const ScreenRect overlay_rect = begun.overlay_rect;
    auto* capture = &begun.capture;

    TeachReq request;
    request.image = base64(capture->jpeg);
    request.course_id = args.course_id;
    request.progress = ports.load_progress(args.course_id);
    request.frame = capture->frame;
    request.at = args.at;
    const auto request_start = Interaction::Clock::now();
    auto reply = co_await ports.teach(wire::to_text(request));

    // Before the reply is checked, so failed requests are timed too. A 0.5s capture and 2s backend
    // total at least 2.5s.
    print_timing(ports.errors, "step", begun, request_start);

    if (!reply) co_return failed_step_answer(reply.error());
    auto answer = co_await ports.show_answer(std::move(*reply), args.course_id, capture->frame, overlay_rect, context_id);
    co_return answer;
}

}  // namespace kavri::learning
