#pragma once
// The bar's course card and outline: both read the course's document at /courses/{id}.
#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "service/records.hpp"
#include "wire/json.hpp"

namespace kavri::auth {
class Auth;
}
namespace kavri::app {
class CommandTable;
}

namespace kavri::learning {

inline constexpr std::string_view kNotACourseId = "not a course id";

// Non-empty, only ASCII letters, digits and "-": such an id is one path segment as it stands.
bool valid_course_id(std::string_view id);

asio::awaitable<std::expected<service::CourseCard, std::string>> course_card(auth::Auth& auth, std::string course_id);
// One outline step per element of the document's `steps`.
asio::awaitable<std::expected<wire::Json, std::string>> course_outline(auth::Auth& auth, std::string course_id);

// course_card and course_outline {courseId}, each a task of its own.
void add_course_commands(app::CommandTable& table, auth::Auth& auth);

}  // namespace kavri::learning
