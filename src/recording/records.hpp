#pragma once
// The recording state's enumerations and the finished take.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "wire/codec.hpp"

namespace kavri::recording {

enum class RecordingPhase : std::uint8_t { idle, starting, recording, stopping };
constexpr std::array<std::string_view, 4> wire_strings(RecordingPhase) {
    return {"idle", "starting", "recording", "stopping"};
}

enum class StopReason : std::uint8_t { stopped, shortcut, limit, cancelled };
constexpr std::array<std::string_view, 4> wire_strings(StopReason) {
    return {"stopped", "shortcut", "limit", "cancelled"};
}

// A finished recording. The `recording` member of a finished recording is a
// std::optional<Take>, written as null when there is no take.
struct Take {
    std::string path;
    std::uint64_t bytes = 0;
    double seconds = 0;  // null when not finite
    bool audio = false;
    bool salvaged = false;
    std::string label;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("path", &Take::path),   required("bytes", &Take::bytes),
                          required("seconds", &Take::seconds), required("audio", &Take::audio),
                          required("salvaged", &Take::salvaged), required("label", &Take::label)};
    }
};

}  // namespace kavri::recording
