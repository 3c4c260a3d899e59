#include "learning/ask.hpp"

#include <fmt/format.h>

#include <chrono>

#include "learning/base64.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string ground_request_body(const AskArgs& args, const capture::Capture& capture) {
    GroundReq request;
    request.image = base64(capture.jpeg);
    request.target = args.target;
    request.frame = capture.frame;
    request.history = args.history;
    if (args.lesson && !args.lesson->is_null()) request.lesson = *args.lesson;
    return wire::to_text(request);
}

asio::awaitable<std::expected<wire::Answer, std::string>> ask(const AskPorts& ports, AskArgs args) {
    auto entered = ports.gate.try_enter();
    if (!entered) co_return std::unexpected(entered.error());
    auto context = co_await ports.begin_interaction();
    if (!context) co_return std::unexpected(context.error());
    const std::uint64_t context_id = *context;
    if (!ports.overlay_exists()) co_return std::unexpected(std::string(kNoOverlayWindow));

    const auto observe_start = Clock::now();
    auto capture = co_await ports.observe(args.scope, context_id);
    if (!capture) co_return std::unexpected(capture.error());
    const auto observed = Clock::now() - observe_start;
    const ScreenRect overlay_rect{capture->rect.x, capture->rect.y, capture->rect.w, capture->rect.h};
    ports.place_overlay(overlay_rect);

    const auto request_start = Clock::now();
    const Frame frame = capture->frame;
    std::string body = ground_request_body(args, *capture);
    capture->jpeg = {};  // the body holds the picture now
    AnswerStream reader({[&](const std::string& text) {
                             if (ports.current(context_id)) ports.send_partial(text);
                         },
                         [&](const wire::Early& early) { ports.early_ring(early, frame, overlay_rect, context_id); }});
    auto sent = co_await ports.stream(std::move(body), [&reader](std::string_view piece) { reader.feed(piece); });
    AskOutcome outcome = std::unexpected(AnswerStream::broken());
    if (!sent) outcome = std::unexpected(sent.error());
    else if (!*sent) outcome = reader.finish();

    const auto now = Clock::now();
    fmt::print(ports.errors, "ask timing: capture {:.2f}s \u00b7 backend {:.2f}s \u00b7 total {:.2f}s\n", seconds(observed),
               seconds(now - request_start), seconds(now - observe_start));
    std::fflush(ports.errors);

    auto answer = co_await ports.show_answer(std::move(outcome), frame, overlay_rect, context_id);
    co_return answer;
}

}  // namespace kavri::learning
