/*
 * Fetches a course's document with the account's authorization and turns it into a card or an
 * outline. Both commands read courseId from the payload and call their coroutine, which gets the
 * body from fetch_course and parses it into a record type of its own. Failures at each step come
 * back as text and become the command's answer. The handlers hold auth by reference, so it must
 * outlive the tasks they start.
 */
#include "learning/courses.hpp"

#include "core/command_table.hpp"
#include "auth/auth.hpp"
#include "service/authorized.hpp"
#include "service/backend.hpp"
#include "wire/args.hpp"
#include "wire/codec.hpp"

namespace kavri::learning {
namespace {

// The course's document body, or the sentence of what went wrong.
asio::awaitable<std::expected<std::string, std::string>> fetch_course(auth::Auth& auth, const std::string& course_id) {
    // The id is joined to the path unescaped, so this test must come first: an id such as "a/b" or
    // "a?b" would otherwise change which resource is asked for.
    if (!valid_course_id(course_id)) co_return std::unexpected(std::string(kNotACourseId));
    auto request = service::backend_request("GET", "/courses/" + course_id, auth.setup().timeouts.library);
    auto answer = co_await service::authorized_request(auth, std::move(request));
    if (!answer) co_return std::unexpected(service::service_error_text(answer.error()));
    // A body that broke off is reported inside a successful answer, not as a failed request, so it
    // needs its own test before the partial text reaches a parser.
    if (answer->body_error) co_return std::unexpected(service::service_error_text(service::ServiceError::incomplete()));
    co_return std::move(answer->body);
}

// A document that can't be parsed gets the same sentence as a body that broke off.
std::string incomplete() { return service::service_error_text(service::ServiceError::incomplete()); }

}  // namespace

// Explicit ASCII ranges keep the result independent of the locale and refuse the bytes of
// non-ASCII letters: "cpp-101" passes, "cpp_101" doesn't. Length has no upper limit here.
bool valid_course_id(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The id is taken by value so that it lives in this coroutine's frame while fetch_course, which
// holds a reference to it, is suspended.
asio::awaitable<std::expected<service::CourseCard, std::string>> course_card(auth::Auth& auth, std::string course_id) {
    auto body = co_await fetch_course(auth, course_id);
    if (!body) co_return std::unexpected(body.error());
    auto detail = wire::read_text<service::Detail>(*body);
    if (!detail) co_return std::unexpected(incomplete());
    co_return service::course_card_of(detail->course);
}

// Nothing is kept between calls: an outline requests the document again even right after a card
// for the same course.
asio::awaitable<std::expected<wire::Json, std::string>> course_outline(auth::Auth& auth, std::string course_id) {
    auto body = co_await fetch_course(auth, course_id);
    if (!body) co_return std::unexpected(body.error());
    auto detail = wire::read_text<service::OutlineDetail>(*body);
    if (!detail) co_return std::unexpected(incomplete());
    co_return service::build_outline(detail->doc);
}

// Each handler is a coroutine whose capture lives in the closure, not in the coroutine's frame, so
// the stored closure has to stay alive while its task runs.
void add_course_commands(app::CommandTable& table, auth::Auth& auth) {
    table.add_task("course_card", app::windows_for("course_card"),
                   [&auth](app::CommandCall call) -> asio::awaitable<app::Answer> {
                       const wire::Args args(call.name, call.payload);
                       auto id = args.required<std::string>("courseId");
                       if (!id) co_return std::unexpected(id.error());
                       auto card = co_await course_card(auth, std::move(*id));
                       if (!card) co_return std::unexpected(card.error());
                       co_return shell::JsonText::of(*card);
                   });
    table.add_task("course_outline", app::windows_for("course_outline"),
                   [&auth](app::CommandCall call) -> asio::awaitable<app::Answer> {
                       const wire::Args args(call.name, call.payload);
                       auto id = args.required<std::string>("courseId");
                       if (!id) co_return std::unexpected(id.error());
                       auto outline = co_await course_outline(auth, std::move(*id));
                       if (!outline) co_return std::unexpected(outline.error());
                       co_return std::move(*outline);
                   });
}

}  // namespace kavri::learning
