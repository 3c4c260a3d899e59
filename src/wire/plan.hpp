#pragma once
// A proposed action (Plan), its kind (Act) and one earlier turn of the bar's history (Turn).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "wire/codec.hpp"
#include "wire/geometry.hpp"

namespace kavri::wire {

enum class Act : std::uint8_t { click, double_click, right_click, drag, scroll, type };
constexpr std::array<std::string_view, 6> wire_strings(Act) {
    return {"click", "double_click", "right_click", "drag", "scroll", "type"};
}

struct Plan {
    Act kind = Act::click;
    Box target;              // aims at the centre of this box
    std::optional<Box> to;   // the destination of a drag
    std::string text;        // what a `type` enters
    std::int32_t amount = 0; // scroll amount
    std::string label;       // the control's name
    static constexpr std::string_view wire_name = "Plan";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("kind", &Plan::kind),       required("target", &Plan::target),
                          defaults_none("to", &Plan::to),      defaulted("text", &Plan::text),
                          defaulted("amount", &Plan::amount),  defaulted("label", &Plan::label)};
    }
    friend bool operator==(const Plan&, const Plan&) = default;
};

// Two plans do the same thing when all but their label agree (doubles compared with ==).
inline bool same_action(const Plan& a, const Plan& b) {
    return a.kind == b.kind && a.target == b.target && a.to == b.to && a.text == b.text &&
           a.amount == b.amount;
}

struct Turn {
    std::string target;  // the question asked
    bool found = false;  // whether it was answered
    std::string result;  // the answer's text
    static constexpr std::string_view wire_name = "Turn";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("target", &Turn::target), required("found", &Turn::found),
                          required("result", &Turn::result)};
    }
    friend bool operator==(const Turn&, const Turn&) = default;
};

}  // namespace kavri::wire
