/*
 * Maps both decoded card records to the one card the pages receive, hands page-bound records to
 * the wire codec as text, and derives a course outline from a raw course document. The functions
 * keep no state and depend only on their arguments.
 */
#include "service/records.hpp"

namespace kavri::service {

// Filled by position: summary lands in both goal and description, so reordering the string members
// of CourseCard would still compile but swap values.
CourseCard course_card_of(const LibraryCard& card) {
    return {card.id, card.title, card.app, card.summary, card.summary, card.step_count};
}

CourseCard course_card_of(const Card& card) {
    return {card.id, card.title, card.app, card.summary, card.summary, card.step_count};
}

std::string write_courses(const std::vector<CourseCard>& cards) { return wire::to_text(cards); }
std::string write_course_card(const CourseCard& card) { return wire::to_text(card); }
std::string write_health(const Health& health) { return wire::to_text(health); }

wire::Json build_outline(const wire::Json& doc) {
    auto out = wire::Json::array();
    if (!doc.is_object()) return out;
    auto steps = doc.find("steps");
    if (steps == doc.end() || !steps->is_array()) return out;
    const std::uint64_t total = steps->size();
    // Yields null for a missing key or a step that is no object, so each step keeps its place:
    // steps [{"title":"A"}, 7] give index 0 titled "A" and index 1 with three nulls, both with
    // total 2.
    auto member = [](const wire::Json& step, const char* key) -> wire::Json {
        if (!step.is_object()) return nullptr;
        auto it = step.find(key);
        return it == step.end() ? wire::Json(nullptr) : *it;
    };
    std::uint64_t index = 0;
    for (const auto& step : *steps) {
        out.push_back({{"index", index++}, {"total", total}, {"title", member(step, "title")},
                       {"instruction", member(step, "do")}, {"expected_result", member(step, "done_when")}});
    }
    return out;
}

}  // namespace kavri::service
