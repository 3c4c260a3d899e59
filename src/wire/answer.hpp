#pragma once
// What the bar receives for a question, a course step or an Explore result.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/answer_parts.hpp"
#include "wire/codec.hpp"

namespace kavri::wire {

struct Answer {
    bool ok = false;
    std::string say;
    std::string detail;
    std::string label;
    std::vector<Follow> actions;
    std::optional<Json> action;  // as the service sent it
    std::string verify;
    std::optional<std::uint32_t> step;
    std::optional<std::uint32_t> total;
    std::uint32_t done = 0;
    bool complete = false;
    std::optional<std::uint64_t> context_id;
    std::optional<Cue> cue;
    std::optional<Exploration> exploration;
    std::optional<Json> lesson_step;
    bool next_step = false;
    // A course step's sentence when its progress could not be kept; the step is shown all the same.
    std::optional<std::string> unsaved;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{
            required("ok", &Answer::ok),
            required("say", &Answer::say),
            required("detail", &Answer::detail),
            required("label", &Answer::label),
            required("actions", &Answer::actions),
            optional("action", &Answer::action),
            required("verify", &Answer::verify),
            optional("step", &Answer::step),
            optional("total", &Answer::total),
            required("done", &Answer::done),
            required("complete", &Answer::complete),
            optional("context_id", &Answer::context_id),
            optional("cue", &Answer::cue),
            optional("exploration", &Answer::exploration),
            optional("lesson_step", &Answer::lesson_step),
            required("next_step", &Answer::next_step),
            omitted_when_none("unsaved", &Answer::unsaved),
        };
    }
};

}  // namespace kavri::wire
