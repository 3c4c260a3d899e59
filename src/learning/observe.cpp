#include "learning/observe.hpp"

#include <future>
#include <system_error>

namespace kavri::learning {
namespace {

using Captured = std::pair<capture::Capture, std::optional<WindowFacts>>;
using FrontLookup = std::future<std::optional<Frontmost>>;

// The frontmost window is read from the window stack, where the program's own windows never
// count, so it is looked up on a thread of its own while the bar stays hidden. It starts once
// the bar is hidden: the hide and the look-up share the one connection to the display.
FrontLookup look_up_frontmost(const ObservePorts& ports) {
    try {
        return std::async(std::launch::async, ports.frontmost);
    } catch (const std::system_error&) {
        std::promise<std::optional<Frontmost>> here;
        here.set_value(ports.frontmost());
        return here.get_future();
    }
}

// Steps 3 to 8: everything between the overlay clear and showing the bar again. The clear and
// the hide go to the UI thread in one trip unless the scope's window is looked up in between.
asio::awaitable<std::expected<Captured, std::string>> capture_hidden(const ObservePorts& ports, Target scope,
                                                                     std::uint64_t context_id,
                                                                     std::optional<WindowFacts> preset,
                                                                     std::optional<Hidden> done) {
    std::optional<WindowFacts> scope_window = preset;
    Hidden hidden;
    if (done) {
        hidden = std::move(*done);
    } else if (!clears_and_hides_at_once(scope, preset)) {
        auto facts = co_await ports.scope_window(scope.id);
        if (!facts) co_return std::unexpected(facts.error());
        scope_window = *facts;
        if (auto seen = session_snapshot(ports.session, context_id); !seen) co_return std::unexpected(seen.error());
        hidden = co_await ports.hide_bar(context_id);
    } else {
        hidden = co_await ports.clear_and_hide(context_id);
    }
    if (!hidden) co_return std::unexpected(hidden.error());
    FrontLookup front_lookup = look_up_frontmost(ports);
    co_await ports.sleep_until(*hidden + capture::hidden_before_capture);
    if (auto seen = session_snapshot(ports.session, context_id); !seen) co_return std::unexpected(seen.error());
    const std::optional<Frontmost> front = front_lookup.get();
    std::optional<WindowFacts> front_facts = front ? front->facts : std::nullopt;
    std::optional<std::uint32_t> front_pid = front ? std::optional(front->pid) : std::nullopt;
    auto captured = co_await ports.capture_scope(scope_window, front_facts, scope, front_pid);
    co_return captured;
}

}  // namespace

bool clears_and_hides_at_once(Target scope, const std::optional<WindowFacts>& preset) {
    return preset || scope.kind != wire::TargetKind::window;
}

asio::awaitable<std::expected<capture::Capture, std::string>> observe(const ObservePorts& ports, Target scope,
                                                                      std::uint64_t context_id,
                                                                      std::optional<WindowFacts> preset,
                                                                      std::optional<Hidden> hidden) {
    if (!hidden && !clears_and_hides_at_once(scope, preset)) {
        if (auto cleared = co_await ports.observation_clear(context_id); !cleared) co_return std::unexpected(cleared.error());
    }
    auto captured = co_await capture_hidden(ports, scope, context_id, preset, std::move(hidden));
    co_await ports.show_bar(context_id);
    if (!captured) co_return std::unexpected(captured.error());

    auto& [capture, target] = *captured;
    auto locked = ports.session.lock();
    if (!locked) co_return std::unexpected(locked.error());
    Session& session = **locked;
    if (!session.is_current(context_id)) co_return std::unexpected(std::string(kObservationExpired));
    session.observation.frame = capture.frame;
    session.observation.window = target;
    session.observation.scope = scope;
    session.observation.overlay_origin = ScreenPoint{capture.rect.x, capture.rect.y};
    session.observation.image = std::make_shared<const std::vector<std::uint8_t>>(capture.jpeg);
    co_return std::move(capture);
}

}  // namespace kavri::learning
