#pragma once
// Payloads of the overlay's events: the coach card and the gesture animations (Ring and Point
// are in geometry.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/codec.hpp"
#include "wire/geometry.hpp"
#include "wire/plan.hpp"

namespace kavri::wire {

struct Coach {
    Ring ring;
    std::string instruction;
    std::string why;
    std::string expected;
    std::vector<Ring> also;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("ring", &Coach::ring), required("instruction", &Coach::instruction),
                          required("why", &Coach::why), required("expected", &Coach::expected),
                          required("also", &Coach::also)};
    }
    friend bool operator==(const Coach&, const Coach&) = default;
};

// The animation of a previewed action.
struct Gesture {
    Act kind = Act::click;
    Point from;
    std::optional<Point> to;  // the drop point of a drag
    std::uint64_t travel = 0; // milliseconds
    bool preview = true;
    std::int32_t amount = 0;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("kind", &Gesture::kind),     required("from", &Gesture::from),
                          optional("to", &Gesture::to),         required("travel", &Gesture::travel),
                          required("preview", &Gesture::preview), required("amount", &Gesture::amount)};
    }
    friend bool operator==(const Gesture&, const Gesture&) = default;
};

// The animation shown while an action is performed.
struct LiveGesture {
    std::string kind;  // the Act's JSON string
    Point from;
    std::optional<Point> to;
    std::uint64_t travel = 0;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("kind", &LiveGesture::kind), required("from", &LiveGesture::from),
                          optional("to", &LiveGesture::to), required("travel", &LiveGesture::travel)};
    }
    friend bool operator==(const LiveGesture&, const LiveGesture&) = default;
};

}  // namespace kavri::wire
