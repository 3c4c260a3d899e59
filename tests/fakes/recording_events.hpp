#pragma once

// A recording fake of shell::Events: remembers every event in order, for tests that check what a
// module told the pages.
#include "shell/events.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kavri::fakes {

class RecordingEvents final : public shell::Events {
public:
    struct Sent {
        std::optional<std::string> to;  // nothing: every page
        std::string event;
        nlohmann::json payload;
        std::string text;  // the payload's bytes as sent
        bool operator==(const Sent&) const = default;
    };

    // The labels that emit_to finds; emit_to any other label sends nothing and returns false.
    explicit RecordingEvents(std::set<std::string> labels = {"main", "spotlight", "recctl", "overlay"})
        : labels_(std::move(labels)) {}

    void emit(std::string_view event, const shell::JsonText& payload) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::nullopt, std::string(event), payload.value(), payload.text()});
    }
    bool emit_to(std::string_view label, std::string_view event, const shell::JsonText& payload) override {
        std::lock_guard lock(mutex_);
        if (!labels_.contains(std::string(label))) return false;
        sent_.push_back({std::string(label), std::string(event), payload.value(), payload.text()});
        return true;
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::set<std::string> labels_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

}  // namespace kavri::fakes
