/*
 * Builds the request body around the captured picture and carries one question from observation to
 * shown answer. The two ask overloads differ in how the interaction is opened and then share
 * ask_opened, which streams the body out, feeds the reply to an AnswerStream and passes the
 * outcome, good or failed, to show_answer.
 */
#include "learning/ask.hpp"

#include <fmt/format.h>

#include <chrono>

#include "capture/base64.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
using capture::append_base64;
using capture::base64;
using capture::base64_size;

std::string ground_request_body(const AskArgs& args, const capture::Capture& capture) {
    GroundReq request;
    request.target = args.target;
    request.frame = capture.frame;
    request.history = args.history;
    if (args.lesson && !args.lesson->is_null()) request.lesson = *args.lesson;
    // The writer puts the keys in their declared order, the picture first, and Base64 needs no
    // escaping: the picture's text goes straight into a body of its final size, not through
    // the writer's copies.
    const std::string rest = wire::to_text(request);
    constexpr std::string_view open = R"({"image":")";
    // Splicing works only if the text starts with an empty image. With any other start, the
    // picture is encoded into the record and written the ordinary way.
    if (!rest.starts_with(R"({"image":"")")) {
        request.image = base64(capture.jpeg);
        return wire::to_text(request);
    }
    std::string body;
    body.reserve(rest.size() + base64_size(capture.jpeg.size()));
    body += open;
    append_base64(body, capture.jpeg);
    // Resumes after the 10 characters of `open`, at the closing quote of the empty image, so the
    // reserved size is exact: 3 picture bytes add 4 characters to `rest`.
    body.append(rest, open.size());
    return body;
}

namespace {

// `begun` holds the gate until the answer is shown.
asio::awaitable<std::expected<wire::Answer, std::string>> ask_opened(const AskPorts& ports, const AskArgs& args,
                                                                     Interaction& begun) {
    const std::uint64_t context_id = begun.context_id;
    const ScreenRect overlay_rect = begun.overlay_rect;
    auto* capture = &begun.capture;

    const auto request_start = Interaction::Clock::now();
    const Frame frame = capture->frame;
    std::string body = ground_request_body(args, *capture);
    capture->jpeg = {};  // the body holds the picture now
    AnswerStream reader({[&](const std::string& text) {
                             if (ports.current(context_id)) ports.send_partial(text);
                         },
                         [&](const wire::Early& early) { ports.early_ring(early, frame, overlay_rect, context_id); }});
    auto sent = co_await ports.stream(std::move(body), [&reader](std::string_view piece) { return reader.feed(piece); });
    // This stays the outcome when the stream answers true, even if a result was already read; only
    // a body that ended normally is decided by finish().
    AskOutcome outcome = std::unexpected(AnswerStream::broken());
    if (!sent) outcome = std::unexpected(sent.error());
    else if (!*sent) outcome = reader.finish();

    print_timing(ports.errors, "ask", begun, request_start);

    auto answer = co_await ports.show_answer(std::move(outcome), frame, overlay_rect, context_id);
    co_return answer;
}

}  // namespace

// `args` is taken by value so that it lives in the coroutine's frame across suspensions; `ports`
// is a reference and must outlive the question.
asio::awaitable<std::expected<wire::Answer, std::string>> ask(const AskPorts& ports, AskArgs args) {
    auto opened = co_await open_interaction(ports, args.scope);
    if (!opened) co_return std::unexpected(opened.error());
    co_return co_await ask_opened(ports, args, *opened);
}

asio::awaitable<std::expected<wire::Answer, std::string>> ask(const AskPorts& ports, const AskArgs& args,
                                                              Entered& entered) {
    auto opened = co_await observe_interaction(ports, args.scope, entered);
    if (!opened) co_return std::unexpected(opened.error());
    co_return co_await ask_opened(ports, args, *opened);
}

}  // namespace kavri::learning
