/*
 * Answers the coaching endpoints with fixed JSON. The streamed answer, the single answer and the
 * lesson share the same highlight, cue and picture size, so the program is pointed at one box
 * whichever way it asks. The method and path alone decide the reply, no state is kept between
 * calls, and a request that matches nothing gives nullopt so that the caller can look elsewhere.
 */
#include "standin/coaching.hpp"

namespace kavri::standin {
namespace {

using nlohmann::json;

// Boxes are [top, left, bottom, right] in pixels of a 1000 x 500 picture.
const json kModelSize = {1000, 500};
// By the order above, this box is 50 pixels high (100 to 150) and 100 wide (200 to 300).
const json kHighlight = {{"label", "Save"}, {"box", {100, 200, 150, 300}}};
const json kCue = {{"instruction", "Click Save."}, {"why", "It keeps your work."}, {"expected", "The title loses its star."}};

// Used both as the whole reply of /explore and as the last event of the /ground/stream reply, so
// the two stay alike.
json ground_result() {
    return {{"found", true},
            {"highlight", kHighlight},
            {"confidence", 0.9},
            {"say", "Save is in the toolbar."},
            {"label", "Save"},
            {"actions", {{{"label", "What else?"}, {"query", "What else is here?"}}}},
            {"note", ""},
            {"rejected", json::array()},
            {"model_size", kModelSize},
            {"cue", kCue},
            {"also", json::array()},
            {"timing", {{"model_s", 0.1}, {"total_s", 0.2}}}};
}

}  // namespace

std::optional<Answer> coaching_answer(const std::string& method, const std::string& path) {
    if (method == "GET" && path.starts_with("/courses/")) {
        // 9 is the length of "/courses/", so "/courses/abc" gives "abc". The id is sent back
        // without a lookup, so a course is found for whatever id is asked.
        const std::string id = path.substr(9);
        // The step_count below is written by hand and must follow the number of steps here.
        const json steps = {{{"title", "Open the file menu"}, {"do", "Click File."}, {"done_when", "The menu is open."}},
                            {{"title", "Save"}, {"do", "Click Save."}, {"done_when", "The title loses its star."}}};
        return Answer::json(200, {{"course", {{"id", id}, {"title", "Save your work"}, {"app", "Writer"},
                                              {"summary", "Save a document."}, {"step_count", 2}}},
                                  {"doc", {{"steps", steps}}}});
    }
    if (method != "POST") return std::nullopt;
    if (path == "/ground/stream") {
        // The events go from a first remark to the ring and the final result, as a client would
        // show them. The gap comes before each line but the first, so the fourth leaves after at
        // least 60 ms.
        return Answer::lines({{{"type", "say"}, {"text", "Looking at your screen…"}},
                              {{"type", "ring"}, {"highlight", kHighlight}, {"model_size", kModelSize}},
                              {{"type", "say"}, {"text", "Save is in the toolbar."}},
                              {{"type", "done"}, {"result", ground_result()}}},
                             std::chrono::milliseconds(20));
    }
    if (path == "/explore") return Answer::json(200, ground_result());
    if (path == "/teach") {
        return Answer::json(200, {{"step_count", 2},
                                  {"current_step", 0},
                                  {"say", "Click File."},
                                  {"highlights", {kHighlight}},
                                  {"lesson_complete", false},
                                  {"model_size", kModelSize},
                                  {"cue", kCue},
                                  {"timing", {{"model_s", 0.1}, {"total_s", 0.2}}},
                                  {"progress", {{"course_id", "standin"}, {"steps", json::array()}}}});
    }
    if (path == "/check-attempt") {
        return Answer::json(200, {{"status", "confirmed"}, {"feedback", "That worked."}, {"evidence", "The star is gone."},
                                  {"model_size", kModelSize}});
    }
    return std::nullopt;
}

}  // namespace kavri::standin
