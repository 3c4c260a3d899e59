/*
 * Runs one check from the operation gate to the shown result. check_attempt takes the gate, reads
 * the observation and refuses an incomplete one before anything on screen changes; recheck then
 * captures again, compares the frames, posts the body and hands the verdict over for display. The
 * context is looked up again after the capture and handed as a check to the wait for the reply.
 * The first failure ends the sequence, and its text becomes the result.
 */
#include "learning/check_attempt.hpp"

#include "capture/base64.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
using capture::base64;

namespace {

// Exact comparison without tolerance: an origin that goes from (100, 50) to (101, 50) already
// counts as moved. A different image size counts too, even when the screen rectangle is unchanged.
bool same_frame(const Frame& a, const Frame& b) {
    return a.screen_origin == b.screen_origin && a.screen_size == b.screen_size && a.image_size == b.image_size &&
           a.menu_bar_pt == b.menu_bar_pt;
}

// Steps after the overlay was cleared; the caller shows the bar again whatever they answer.
asio::awaitable<std::expected<CheckResult, std::string>> recheck(const CheckPorts& ports, const Observation& observation,
                                                                 std::uint64_t context_id) {
    co_await ports.sleep(capture::hidden_before_capture);
    auto capture = co_await ports.recapture(observation.window, *observation.scope);
    if (!capture) co_return std::unexpected(capture.error());
    // The context can end while the capture is awaited. Only the failure matters here: the new
    // snapshot is dropped, and the steps below keep using the observation read at the start.
    if (auto again = ports.snapshot(context_id); !again) co_return std::unexpected(again.error());
    if (!same_frame(capture->frame, *observation.frame)) co_return std::unexpected(std::string(kTargetMoved));
    // The bar returns before the request, so it isn't hidden while the service answers. The second
    // show_bar in check_attempt is what brings it back after the early returns above.
    co_await ports.show_bar(context_id);
    const std::string body = check_attempt_body(observation, *capture);
    const ContextCheck current = [&ports](std::uint64_t id) -> std::expected<void, std::string> {
        auto seen = ports.snapshot(id);
        if (!seen) return std::unexpected(seen.error());
        return {};
    };
    // The request may outlive this call by a moment after a dismiss: it owns its inputs.
    std::function<asio::awaitable<std::expected<Checked, std::string>>(service::http::CancelFlag)> request =
        [post = ports.post, body](service::http::CancelFlag cancel) { return post(body, std::move(cancel)); };
    auto verdict = co_await wait_while_current<Checked>(current, context_id, std::move(request), ports.poll);
    if (!verdict) co_return std::unexpected(verdict.error());
    CheckVerdict shown{observation, capture->frame,
                       ScreenRect{capture->rect.x, capture->rect.y, capture->rect.w, capture->rect.h},
                       std::move(*verdict), context_id};
    auto result = co_await ports.show_result(std::move(shown));
    co_return result;
}

}  // namespace

// Guidance and image are dereferenced unchecked, so both must be set; check_attempt refuses
// observations without them before this is reached.
std::string check_attempt_body(const Observation& observation, const capture::Capture& capture) {
    const Guidance& guidance = *observation.guidance;
    wire::Json body = wire::Json::object();
    body["before_image"] = base64(*observation.image);
    body["expected"] = guidance.cue.expected;
    body["frame"] = wire::to_value(capture.frame);
    body["image"] = base64(capture.jpeg);
    body["instruction"] = guidance.cue.instruction;
    body["target_label"] = guidance.target_label;
    std::string text;
    wire::append_value(text, body);
    return text;
}

asio::awaitable<std::expected<CheckResult, std::string>> check_attempt(const CheckPorts& ports, std::uint64_t context_id) {
    auto entered = ports.gate.try_enter();
    if (!entered) co_return std::unexpected(entered.error());
    auto observation = ports.snapshot(context_id);
    if (!observation) co_return std::unexpected(observation.error());
    // The refusals come in this order, whatever else is missing.
    if (!observation->guidance) co_return std::unexpected(std::string(kNoInstruction));
    if (is_blank(observation->guidance->cue.expected)) co_return std::unexpected(std::string(kNoVisibleResult));
    if (!observation->image || !observation->frame) co_return std::unexpected(std::string(kNoStartingPoint));
    if (!observation->scope) co_return std::unexpected(std::string(kNoScope));
    // All refusals above come before this first UI step, so they can return without showing the
    // bar again.
    if (auto cleared = co_await ports.check_clear(context_id); !cleared) co_return std::unexpected(cleared.error());

    auto outcome = co_await recheck(ports, *observation, context_id);
    co_await ports.show_bar(context_id);
    co_return outcome;
}

}  // namespace kavri::learning
