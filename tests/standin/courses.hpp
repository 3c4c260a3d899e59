#pragma once
// The stand-in's course shelf: the Kavri service's course making and course endpoints over courses
// kept in memory, so the Studio can upload, prepare, write, save and publish a course and then
// find it in its lists. Scripted rules still come first.
//   POST /storage/v1/object/recordings/{path}   the upload; answers its key
//   GET  /courses/schema                        a step schema with "at" (moments are known)
//   POST /create/prepare, /create/status        "PROCESSING" first, then "ACTIVE"
//   POST /create/write                          a new draft of three timed steps, the caller's own
//   GET|PUT|DELETE /courses/{id}, POST /courses/{id}/publish|unpublish   on shelf courses
//   GET  /library?show=mine|published           the account's own, or the published ones
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.hpp"

namespace kavri::standin {

class CourseShelf {
public:
    // The shelf's answer to a request, or nothing when the request is not one of its own.
    // `published_extra` is listed with the published courses (the stand-in's fixed card).
    std::optional<Answer> answer(const std::string& method, const std::string& path, const std::string& query,
                                 const std::string& body, const nlohmann::json& published_extra);

private:
    struct Course {
        nlohmann::json card;
        nlohmann::json doc;
    };
    Course* find(const std::string& id);

    std::mutex mutex_;
    std::vector<Course> courses_;
    int serial_ = 0;
};

}  // namespace kavri::standin
