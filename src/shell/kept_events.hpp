#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavri::shell {

// The latest payload of each lasting event, per window: an event that states something that
// stays true (an update is ready, who is signed in) must reach a page that listens only later, or
// that was loaded again since. Every delivery of a lasting event is numbered, so that a page can
// tell whether the kept payload is newer than what already reached its handler. UI thread only.
class KeptEvents {
public:
    struct Kept {
        std::uint64_t number = 0;
        std::string text;  // the payload, one JSON value
        friend bool operator==(const Kept&, const Kept&) = default;
    };

    explicit KeptEvents(std::vector<std::string> lasting = {}) : lasting_(lasting.begin(), lasting.end()) {}

    bool lasting(std::string_view event) const { return lasting_.contains(event); }

    // Notes one delivery to a window. Its number for a lasting event (kept from now on); 0 for any
    // other event, which is not kept.
    std::uint64_t note(std::string_view window, std::string_view event, std::string text) {
        if (!lasting(event)) return 0;
        auto by_window = kept_.find(window);
        if (by_window == kept_.end()) by_window = kept_.emplace(std::string(window), ByEvent{}).first;
        auto& events = by_window->second;
        auto it = events.find(event);
        if (it == events.end()) it = events.emplace(std::string(event), Kept{}).first;
        it->second = {++last_number_, std::move(text)};
        return it->second.number;
    }

    std::optional<Kept> latest(std::string_view window, std::string_view event) const {
        auto by_window = kept_.find(window);
        if (by_window == kept_.end()) return std::nullopt;
        auto it = by_window->second.find(event);
        if (it == by_window->second.end()) return std::nullopt;
        return it->second;
    }

private:
    std::set<std::string, std::less<>> lasting_;
    using ByEvent = std::map<std::string, Kept, std::less<>>;
    std::map<std::string, ByEvent, std::less<>> kept_;
    std::uint64_t last_number_ = 0;
};

}  // namespace kavri::shell
