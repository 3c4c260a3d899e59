/*
 * Keeps courses in memory and answers the requests that make, list, change and delete them. A
 * request goes through the fixed paths first and then, if it names a course, is split into an id
 * and an action. Each course has a document and a card, and the card's descriptive fields are
 * copied from the document whenever that is written, so lists and documents agree. One lock covers
 * a whole request, and what the shelf does not know is returned as nullopt for the caller to
 * answer.
 */
#include "standin/courses.hpp"

#include <algorithm>

namespace kavri::standin {
namespace {

using nlohmann::json;

// Returns the first value with this name as it was sent, without percent-decoding, or an empty
// string when there is none. In "q=sky&show=mine" the first pair ends at 5, the second starts at
// 6, and "show" gives "mine".
std::string query_value(const std::string& query, const std::string& name) {
    std::size_t at = 0;
    while (at <= query.size()) {
        // find returns npos, the largest size, when no further '&' exists; min turns that into the
        // end of the text.
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        // The "=" is part of the match, so "show" does not match a longer name such as
        // "showcase=1".
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        // After the last pair this is one past the size, which ends the loop.
        at = end + 1;
    }
    return {};
}

// What the service writes from a video: three steps, each with its moment.
json written_doc() {
    auto step = [](const char* id, const char* title, const char* instruction, double at) {
        return json{{"id", id}, {"title", title}, {"do", instruction}, {"done_when", "It shows."}, {"at", at}};
    };
    return {{"format", "kavri.course/1"},
            {"title", "Rename a layer"},
            {"summary", "Find the layer panel and give a layer its name."},
            {"app", "Sketcher"},
            {"level", "beginner"},
            {"learn", json::array()},
            {"requires", {{"setup", ""}, {"plugins", json::array()}}},
            {"steps", {step("s1", "Open the layers", "Click Layers.", 0.5), step("s2", "Pick the layer", "Click Layer 1.", 1.5),
                       step("s3", "Rename it", "Double-click it and type Sky.", 2.5)}}};
}

// Missing texts become empty, and steps that are missing or not an array count as 0. Other fields
// of the card, such as id and published, are left as they are.
void describe(json& card, const json& doc) {
    card["title"] = doc.value("title", std::string());
    card["app"] = doc.value("app", std::string());
    card["summary"] = doc.value("summary", std::string());
    card["step_count"] = doc.contains("steps") && doc["steps"].is_array() ? doc["steps"].size() : 0;
}

}  // namespace

// The pointer leads into courses_, so it is valid only while the lock is held and until a course
// is added or erased.
CourseShelf::Course* CourseShelf::find(const std::string& id) {
    auto it = std::ranges::find_if(courses_, [&](const Course& c) { return c.card["id"] == id; });
    return it == courses_.end() ? nullptr : &*it;
}

std::optional<Answer> CourseShelf::answer(const std::string& method, const std::string& path, const std::string& query,
                                          const std::string& body, const json& published_extra) {
    std::lock_guard lock(mutex_);
    // Parsing without exceptions gives a discarded value for a bad body. Uploads pass here too,
    // and their bytes need not be JSON.
    const json sent = json::parse(body, nullptr, false);
    if (method == "POST" && path.starts_with("/storage/v1/object/recordings/")) {
        // The key keeps the bucket's name: "/storage/v1/object/recordings/a.mp4" gives
        // "recordings/a.mp4".
        return Answer::json(200, {{"Key", path.substr(std::string_view("/storage/v1/object/").size())}});
    }
    // Must come before the general course paths below, which would take "schema" for a course id.
    if (method == "GET" && path == "/courses/schema") {
        return Answer::json(200, {{"schema", {{"$defs", {{"StepDoc", {{"properties", {{"title", json::object()},
                                                                                       {"do", json::object()},
                                                                                       {"at", json::object()}}}}}}}}}});
    }
    if (method == "POST" && path == "/create/prepare") {
        // Tickets and courses draw on the same counter, so the first ticket is "ticket-1" and a
        // course written next is "made-2".
        return Answer::json(200, {{"state", "PROCESSING"}, {"ticket", "ticket-" + std::to_string(++serial_)}});
    }
    if (method == "POST" && path == "/create/status") {
        return Answer::json(200, {{"state", "ACTIVE"}, {"ticket", sent.is_object() ? sent.value("ticket", "") : ""}});
    }
    if (method == "POST" && path == "/create/write") {
        Course made{{{"id", "made-" + std::to_string(++serial_)}, {"level", "beginner"}, {"minutes", 2},
                     {"tags", json::array()}, {"series", nullptr}, {"updated_at", "2026-01-01T00:00:00Z"},
                     {"published", false}, {"mine", true}},
                    written_doc()};
        // Fills in the title, app, summary and step count before the course is copied onto the
        // shelf.
        describe(made.card, made.doc);
        courses_.push_back(made);
        return Answer::json(200, {{"course", made.card}, {"doc", made.doc}});
    }
    if (method == "GET" && path == "/library") {
        // Any other value, or none, lists the published courses.
        const bool mine = query_value(query, "show") == "mine";
        json list = json::array();
        for (const auto& c : courses_) {
            if (mine ? c.card["mine"] == true : c.card["published"] == true) list.push_back(c.card);
        }
        if (!mine) list.push_back(published_extra);
        return Answer::json(200, {{"courses", list}, {"has_more", false}});
    }
    if (!path.starts_with("/courses/")) return std::nullopt;
    std::string id = path.substr(std::string_view("/courses/").size());
    std::string action;
    // "made-2/publish" becomes the id "made-2" and the action "publish". The action is copied out
    // before the id is cut short.
    if (const auto slash = id.find('/'); slash != std::string::npos) {
        action = id.substr(slash + 1);
        id.resize(slash);
    }
    Course* course = find(id);
    if (course == nullptr) return std::nullopt;
    if (method == "GET" && action.empty()) return Answer::json(200, {{"course", course->card}, {"doc", course->doc}});
    if (method == "PUT" && action.empty()) {
        // Checked before anything is written, so a refused document leaves the stored course as it
        // was.
        if (!sent.is_object() || !sent.contains("doc") || !sent["doc"].is_object())
            return Answer::json(422, {{"detail", "A course document is needed."}});
        course->doc = sent["doc"];
        describe(course->card, course->doc);
        return Answer::json(200, {{"course", course->card}});
    }
    if (method == "POST" && (action == "publish" || action == "unpublish")) {
        course->card["published"] = action == "publish";
        return Answer::json(200, {{"course", course->card}});
    }
    if (method == "DELETE" && action.empty()) {
        // This leaves the course pointer dangling, so nothing may use it afterwards.
        std::erase_if(courses_, [&](const Course& c) { return c.card["id"] == id; });
        return Answer::text(204, "");
    }
    return std::nullopt;
}

}  // namespace kavri::standin
