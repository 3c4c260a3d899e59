#pragma once
// The bar's question: observe the screen, stream the question to the service, forward partial
// texts and early rings as they arrive, and hand the final outcome to the answer closure.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "capture/capture_target.hpp"
#include "interaction/gate.hpp"
#include "learning/answer_stream.hpp"
#include "learning/prologue.hpp"
#include "learning/records.hpp"
#include "wire/answer.hpp"

namespace kavri::learning {

struct AskArgs {
    std::string target;
    Target scope{wire::TargetKind::display, 0};
    std::vector<wire::Turn> history;
    std::optional<wire::Json> lesson;  // none also for a null value
};

using AskOutcome = std::expected<GroundRes, service::ServiceError>;

struct AskPorts {
    interaction::OperationGate& gate;
    std::function<asio::awaitable<std::expected<Begun, std::string>>(Target scope)> begin_interaction;  // UI thread
    std::function<asio::awaitable<std::expected<capture::Capture, std::string>>(Target, std::uint64_t,
                                                                                std::optional<Hidden> hidden)>
        observe;
    std::function<void(ScreenRect)> place_overlay;  // failures ignored
    std::function<bool(std::uint64_t context_id)> current;
    std::function<void(const std::string& text)> send_partial;  // "answer-partial" to the bar
    // Maps and draws one early ring and waits for it; the stream is not read meanwhile.
    std::function<void(const wire::Early&, const Frame&, ScreenRect overlay_rect, std::uint64_t context_id)> early_ring;
    // Sends the body; every piece of a successful reply's body goes to `on_piece` as it arrives.
    // `on_piece` answers false to stop the transfer. Answers the request's failure, or whether
    // the body broke off or was stopped (true) or ended (false).
    std::function<asio::awaitable<std::expected<bool, service::ServiceError>>(
        std::string body, std::function<bool(std::string_view)> on_piece)>
        stream;
    std::function<asio::awaitable<std::expected<wire::Answer, std::string>>(AskOutcome, Frame, ScreenRect, std::uint64_t)>
        show_answer;  // UI thread
    std::FILE* errors = stderr;
    // begin_interaction's work, run by a caller already on the UI thread.
    std::function<std::expected<Begun, std::string>(Target scope)> begin_here;
};

std::string ground_request_body(const AskArgs& args, const capture::Capture& capture);

asio::awaitable<std::expected<wire::Answer, std::string>> ask(const AskPorts& ports, AskArgs args);
// The same, with the gate already taken and the interaction begun where the call arrived; the
// question takes over the gate from `entered`. Both outlive the question.
asio::awaitable<std::expected<wire::Answer, std::string>> ask(const AskPorts& ports, const AskArgs& args,
                                                              Entered& entered);

}  // namespace kavri::learning
