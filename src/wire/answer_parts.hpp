#pragma once
// The small records inside the service's answers: a labelled box, a follow-up question, a
// rejected candidate, timings, the coach cue, the explanation of a control, and the early ring.
#include <string>
#include <string_view>
#include <tuple>

#include "wire/codec.hpp"
#include "wire/geometry.hpp"

namespace kavri::wire {

struct Highlight {
    std::string label;
    Box box;  // in pixels of the reply's model_size image
    static constexpr std::string_view wire_name = "Highlight";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("label", &Highlight::label), required("box", &Highlight::box)};
    }
    friend bool operator==(const Highlight&, const Highlight&) = default;
};

struct Follow {
    std::string label;  // the button text
    std::string query;  // the question it stands for
    static constexpr std::string_view wire_name = "Follow";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("label", &Follow::label), required("query", &Follow::query)};
    }
    friend bool operator==(const Follow&, const Follow&) = default;
};

struct Rejection {
    std::string rule;
    std::string reason;
    static constexpr std::string_view wire_name = "Rejection";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("rule", &Rejection::rule), required("reason", &Rejection::reason)};
    }
    friend bool operator==(const Rejection&, const Rejection&) = default;
};

struct Timing {
    double model_s = 0;
    double total_s = 0;
    static constexpr std::string_view wire_name = "Timing";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("model_s", &Timing::model_s), required("total_s", &Timing::total_s)};
    }
    friend bool operator==(const Timing&, const Timing&) = default;
};

struct Cue {
    std::string instruction;  // what to do now
    std::string why;
    std::string expected;     // the visible result
    static constexpr std::string_view wire_name = "Cue";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{defaulted("instruction", &Cue::instruction), defaulted("why", &Cue::why),
                          defaulted("expected", &Cue::expected)};
    }
    friend bool operator==(const Cue&, const Cue&) = default;
};

struct Exploration {
    std::string what;
    std::string when;
    std::string try_this;
    static constexpr std::string_view wire_name = "Exploration";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("what", &Exploration::what), required("when", &Exploration::when),
                          required("try_this", &Exploration::try_this)};
    }
    friend bool operator==(const Exploration&, const Exploration&) = default;
};

// The early highlight of a "ring" line of the streamed question reply.
struct Early {
    Highlight highlight;
    PixelSize model_size;
    static constexpr std::string_view wire_name = "Early";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("highlight", &Early::highlight),
                          required("model_size", &Early::model_size)};
    }
    friend bool operator==(const Early&, const Early&) = default;
};

}  // namespace kavri::wire
