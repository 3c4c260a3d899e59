#pragma once

// What the bar and overlay closures work with. They run on the UI thread; tests give them fakes.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "platform/screen_probe.hpp"
#include "shell/poster.hpp"
#include "shell/shortcuts.hpp"
#include "shell/window.hpp"
#include "shell/window_system.hpp"
#include "windows/overlay_clears.hpp"

namespace kavri::app {

inline constexpr std::string_view kBarLabel = "spotlight";
inline constexpr std::string_view kOverlayLabel = "overlay";

// Native-to-page events with their payload already written as JSON text, so that a declared
// record keeps its key order. False: no window with that label, nothing sent.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual bool send(std::string_view label, std::string_view event, std::string json_text) = 0;
};

using WindowLookup = std::function<shell::Window*(std::string_view label)>;
using Outcome = std::expected<void, std::string>;

// The bar's process-wide window data.
struct BarData {
    std::atomic<unsigned long> previous_foreground{0};  // taken by the next hide
    std::atomic<int> bar_width{0};                      // physical pixels; 0 = never placed
};

struct UiWindows {
    WindowLookup window;
    shell::WindowSystem& system;
    EventSink& events;
    SessionState& session;
    shell::Shortcuts& shortcuts;
    shell::Poster& poster;
    BarData& bar;
    std::uint32_t own_pid = 0;
    // The coach card for a context (the coaching module's); none installed: no card is drawn.
    std::function<Outcome(std::uint64_t context_id)> show_coach;
    // Saves a course's progress document (the coaching module's); a failure is the sentence.
    std::function<std::expected<void, std::string>(std::string_view course_id, const nlohmann::json& progress)>
        save_progress;
    std::FILE* errors = stderr;
    // The overlay's clears and the page's reports of them drawn; none: nothing is waited for.
    OverlayClears* clears = nullptr;
    // Reads the overlay's own pixels and the screen's; none: the page's report is taken as the
    // screen's.
    platform::ScreenProbe* probe = nullptr;

    bool has(std::string_view label) const { return window(label) != nullptr; }
};

}  // namespace kavri::app
