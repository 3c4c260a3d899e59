#pragma once
// Explore: on Alt+E, explain the control under the pointer. One arming serves one explanation.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "core/session.hpp"
#include "capture/capture_target.hpp"
#include "interaction/gate.hpp"
#include "learning/backend_json.hpp"
#include "learning/observe.hpp"
#include "learning/records.hpp"
#include "wire/answer.hpp"

namespace kavri::learning {

inline constexpr const char* kPointOutside = "Point inside the selected screen or window, then try Explore again.";
inline constexpr const char* kPointInMenuBar = "Point at a control inside the application.";

// The pointer as fractions [0, 1) of the captured area.
std::expected<std::pair<double, double>, std::string> point_in_frame(const Frame& frame, double x, double y);

// The /explore body: a generic object, keys in ascending order.
std::string explore_body(const capture::Capture& capture, std::pair<double, double> point);

using PointerReading = std::expected<ScreenPoint, std::string>;
using ExploreOutcome = std::expected<wire::Answer, std::string>;

struct ExplorePorts {
    SessionState& session;
    interaction::OperationGate& gate;
    std::function<asio::awaitable<Done>(std::uint64_t context_id)> disarm;  // UI thread
    std::function<void(const std::string& request_id)> send_working;        // only when the bar exists
    std::function<asio::awaitable<std::expected<WindowFacts, std::string>>(ScreenPoint, Target)> window_under_pointer;
    std::function<asio::awaitable<std::expected<capture::Capture, std::string>>(Target, std::uint64_t, WindowFacts)> observe;
    std::function<asio::awaitable<Done>(WindowFacts, ScreenPoint)> check_uncovered;
    std::function<asio::awaitable<std::expected<GroundRes, std::string>>(std::string body, service::http::CancelFlag)> post;
    std::function<asio::awaitable<ExploreOutcome>(GroundRes, Frame, ScreenRect, std::uint64_t)> show_answer;  // UI
    std::function<asio::awaitable<void>(std::uint64_t, std::string request_id, ExploreOutcome)> result;       // UI
    std::chrono::milliseconds poll{100};
};

asio::awaitable<void> explore_task(const ExplorePorts& ports, PointerReading pointer);

}  // namespace kavri::learning
