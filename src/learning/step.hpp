#pragma once
// The bar's course step: observe, send the picture with the stored progress to /teach, and hand
// the reply to the step answer closure. A failed request answers ok false instead of rejecting.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/session.hpp"
#include "capture/capture_target.hpp"
#include "interaction/gate.hpp"
#include "learning/prologue.hpp"
#include "learning/records.hpp"
#include "service/service_error.hpp"
#include "wire/answer.hpp"

namespace kavri::learning {

struct StepArgs {
    std::string course_id;
    Target scope{wire::TargetKind::display, 0};
    std::optional<std::uint32_t> at;
};

struct StepPorts {
    interaction::OperationGate& gate;
    std::function<asio::awaitable<std::expected<Begun, std::string>>(Target scope)> begin_interaction;  // UI thread
    std::function<asio::awaitable<std::expected<capture::Capture, std::string>>(Target, std::uint64_t,
                                                                                std::optional<Hidden> hidden)>
        observe;
    std::function<void(ScreenRect)> place_overlay;  // failures ignored
    std::function<wire::Json(const std::string& course_id)> load_progress;
    std::function<asio::awaitable<std::expected<TeachRes, service::ServiceError>>(std::string body)> teach;
    std::function<asio::awaitable<std::expected<wire::Answer, std::string>>(TeachRes, std::string course_id, Frame,
                                                                            ScreenRect, std::uint64_t context_id)>
        show_answer;  // UI thread
    std::FILE* errors = stderr;
};

// The answer for a failed /teach request.
wire::Answer failed_step_answer(const service::ServiceError& error);

asio::awaitable<std::expected<wire::Answer, std::string>> step(const StepPorts& ports, StepArgs args);

}  // namespace kavri::learning
