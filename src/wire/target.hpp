#pragma once
// The capture scope (Target) and the permission kind (Kind).
#include <array>
#include <cstdint>
#include <string_view>

#include "wire/codec.hpp"

namespace kavri::wire {

enum class TargetKind : std::uint8_t { display, window };
constexpr std::array<std::string_view, 2> wire_strings(TargetKind) { return {"display", "window"}; }

// A display or a top-level window by its id; display 0 is the primary display.
// JSON: {"kind":"display","id":0}, or the array ["window",7].
struct Target {
    TargetKind kind = TargetKind::display;
    std::uint32_t id = 0;
    friend bool operator==(const Target&, const Target&) = default;
};

// The system permission a page means.
enum class Kind : std::uint8_t { screen, accessibility, microphone };
constexpr std::array<std::string_view, 3> wire_strings(Kind) {
    return {"screen", "accessibility", "microphone"};
}

// Reads a Target from a JSON value (its own texts: "adjacently tagged enum Target",
// "variant identifier").
bool read_target(ValueSource& s, Target& out);

template <>
struct Codec<Target> {
    template <class Src>
    static bool read(Src& s, Target& out) {
        if constexpr (Src::from_text) {
            Json value;
            if (!s.read_json(value)) return false;
            ValueSource inner(value);
            return read_target(inner, out) || s.fail_value(inner.take_error());
        } else {
            return read_target(s, out);
        }
    }
    static void write(std::string& out, const Target& t) {
        out += "{\"kind\":";
        append_string(out, name_of(t.kind));
        out += ",\"id\":";
        Codec<std::uint32_t>::write(out, t.id);
        out += '}';
    }
    static Json to_value(const Target& t) {
        return Json{{"kind", std::string(name_of(t.kind))}, {"id", t.id}};
    }
};

}  // namespace kavri::wire
