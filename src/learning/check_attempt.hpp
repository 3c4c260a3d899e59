#pragma once
// The bar's check of the user's try: a new picture of the same scope, compared with the
// observation's, sent with the starting picture and the cue for the service's verdict.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/session.hpp"
#include "capture/capture_target.hpp"
#include "interaction/gate.hpp"
#include "learning/backend_json.hpp"
#include "learning/records.hpp"

namespace kavri::learning {

inline constexpr const char* kNoInstruction = "Ask for an instruction before checking your attempt.";
inline constexpr const char* kNoVisibleResult = "This instruction has no visible result to check. Ask for a specific step.";
inline constexpr const char* kNoStartingPoint = "Ask again to capture a starting point.";
inline constexpr const char* kNoScope = "Choose the target screen again.";
inline constexpr const char* kTargetMoved = "The target moved or resized. Ask again before checking.";

// What the result closure receives: the observation checked, the new capture and the verdict.
struct CheckVerdict {
    Observation observation;
    Frame new_frame;
    ScreenRect recapture_rect;
    Checked verdict;
    std::uint64_t context_id = 0;
};

using Step = std::expected<void, std::string>;

struct CheckPorts {
    interaction::OperationGate& gate;
    std::function<std::expected<Observation, std::string>(std::uint64_t context_id)> snapshot;
    std::function<asio::awaitable<Step>(std::uint64_t context_id)> check_clear;  // UI thread
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
    std::function<asio::awaitable<std::expected<capture::Capture, std::string>>(std::optional<WindowFacts>, Target)>
        recapture;                                                        // blocking pool
    std::function<asio::awaitable<void>(std::uint64_t context_id)> show_bar;  // UI thread, outcome ignored
    std::function<asio::awaitable<std::expected<Checked, std::string>>(std::string body, service::http::CancelFlag)>
        post;
    std::function<asio::awaitable<std::expected<CheckResult, std::string>>(CheckVerdict)> show_result;  // UI thread
    std::chrono::milliseconds poll{100};
};

// The /check-attempt body: a generic object, keys in ascending order.
std::string check_attempt_body(const Observation& observation, const capture::Capture& capture);

asio::awaitable<std::expected<CheckResult, std::string>> check_attempt(const CheckPorts& ports, std::uint64_t context_id);

}  // namespace kavri::learning
