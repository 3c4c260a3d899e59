#pragma once
// The Kavri service's answers that coaching reads, and the bodies and results it writes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wire/answer_parts.hpp"
#include "wire/codec.hpp"
#include "wire/frame.hpp"
#include "wire/geometry.hpp"
#include "wire/plan.hpp"
#include "wire/text.hpp"

namespace kavri::learning {

using wire::Json;

// The answer about the screen: the /explore body and the `result` of a "done" stream line.
struct GroundRes {
    bool found = false;
    std::optional<wire::Highlight> highlight;
    double confidence = 0;
    std::string say;
    std::string label;
    std::vector<wire::Follow> actions;
    std::optional<Json> action;  // read later as a Plan
    std::string note;
    std::vector<wire::Rejection> rejected;
    wire::PixelSize model_size;  // every box of the answer is in pixels of this image
    std::optional<wire::Cue> cue;
    std::optional<wire::Exploration> exploration;
    std::vector<wire::Highlight> also;
    bool next_step = false;
    wire::Timing timing;
    static constexpr std::string_view wire_name = "GroundRes";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{
            required("found", &GroundRes::found),
            optional("highlight", &GroundRes::highlight),
            required("confidence", &GroundRes::confidence),
            defaulted("say", &GroundRes::say),
            defaulted("label", &GroundRes::label),
            defaulted("actions", &GroundRes::actions),
            defaults_none("action", &GroundRes::action),
            required("note", &GroundRes::note),
            required("rejected", &GroundRes::rejected),
            required("model_size", &GroundRes::model_size),
            defaults_none("cue", &GroundRes::cue),
            defaults_none("exploration", &GroundRes::exploration),
            defaulted("also", &GroundRes::also),
            defaulted("next_step", &GroundRes::next_step),
            required("timing", &GroundRes::timing),
        };
    }
};

// The reply to a course step (POST /teach).
struct TeachRes {
    Json progress;  // null when the service sent none
    std::uint32_t done_count = 0;
    std::vector<wire::Follow> actions;
    std::optional<Json> action;
    std::uint32_t step_count = 0;
    std::uint32_t current_step = 0;
    bool previous_complete = false;
    std::string observed;
    std::string say;
    std::vector<wire::Highlight> highlights;
    std::string verify;
    std::optional<Json> lesson_step;
    bool lesson_complete = false;
    wire::PixelSize model_size;
    std::optional<wire::Cue> cue;
    wire::Timing timing;
    static constexpr std::string_view wire_name = "TeachRes";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{
            defaulted("progress", &TeachRes::progress),
            defaulted("done_count", &TeachRes::done_count),
            defaulted("actions", &TeachRes::actions),
            defaults_none("action", &TeachRes::action),
            required("step_count", &TeachRes::step_count),
            required("current_step", &TeachRes::current_step),
            defaulted("previous_complete", &TeachRes::previous_complete),
            defaulted("observed", &TeachRes::observed),
            required("say", &TeachRes::say),
            required("highlights", &TeachRes::highlights),
            defaulted("verify", &TeachRes::verify),
            defaults_none("lesson_step", &TeachRes::lesson_step),
            required("lesson_complete", &TeachRes::lesson_complete),
            required("model_size", &TeachRes::model_size),
            defaults_none("cue", &TeachRes::cue),
            required("timing", &TeachRes::timing),
        };
    }
};

// The verdict on an attempt.
enum class CheckStatus : std::uint8_t { confirmed, not_yet, uncertain };
constexpr std::array<std::string_view, 3> wire_strings(CheckStatus) {
    return {"confirmed", "not_yet", "uncertain"};
}

// The reply of POST /check-attempt.
struct Checked {
    CheckStatus status = CheckStatus::uncertain;
    std::string feedback;
    std::string evidence;
    std::string next_hint;
    std::optional<wire::Highlight> highlight;
    wire::PixelSize model_size;
    static constexpr std::string_view wire_name = "Checked";
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{
            required("status", &Checked::status),       required("feedback", &Checked::feedback),
            defaulted("evidence", &Checked::evidence),  defaulted("next_hint", &Checked::next_hint),
            optional("highlight", &Checked::highlight), required("model_size", &Checked::model_size),
        };
    }
};

// The verdict reported to the bar: "uncertain" whenever the expected result that was checked or
// the service's evidence is blank, whatever the service said.
inline CheckStatus reported_status(CheckStatus status, std::string_view expected, std::string_view evidence) {
    return wire::is_blank(expected) || wire::is_blank(evidence) ? CheckStatus::uncertain : status;
}

// The result of `check_attempt`.
struct CheckResult {
    CheckStatus status = CheckStatus::uncertain;
    std::string feedback;
    std::string evidence;
    std::string next_hint;
    std::uint64_t context_id = 0;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("status", &CheckResult::status),
                          required("feedback", &CheckResult::feedback),
                          required("evidence", &CheckResult::evidence),
                          required("next_hint", &CheckResult::next_hint),
                          required("context_id", &CheckResult::context_id)};
    }
};

// The body of POST /ground/stream.
struct GroundReq {
    std::string image;  // the JPEG in standard base64
    std::string target;
    std::string app = "the frontmost application";
    wire::Frame frame;
    std::vector<wire::Turn> history;
    std::optional<Json> lesson;  // left out when none (a null lesson counts as none)
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("image", &GroundReq::image),     required("target", &GroundReq::target),
                          required("app", &GroundReq::app),         required("frame", &GroundReq::frame),
                          required("history", &GroundReq::history), omitted_when_none("lesson", &GroundReq::lesson)};
    }
};

// The body of POST /teach.
struct TeachReq {
    std::string image;
    std::string course_id;
    Json progress;  // null when nothing is stored
    wire::Frame frame;
    std::optional<std::uint32_t> at;  // left out when none
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("image", &TeachReq::image),         required("course_id", &TeachReq::course_id),
                          required("progress", &TeachReq::progress),   required("frame", &TeachReq::frame),
                          omitted_when_none("at", &TeachReq::at)};
    }
};

}  // namespace kavri::learning
