/*
 * Registers the synchronous commands that count, clear and advance a course's saved progress. A
 * shared wrapper parses the payload and refuses a call without a usable courseId, so the bodies
 * start with a parsed id. Each body then works on the stored file through its own copy of `place`.
 */
#include "learning/progress_commands.hpp"

#include <fmt/format.h>

#include "core/command_table.hpp"
#include "wire/args.hpp"

namespace kavri::learning {
namespace {

using app::Answer;
using app::CommandCall;

template <class Body>
void add(app::CommandTable& table, const char* name, Body body) {
    // `args` lives only for this call, so a body must not keep a reference to it.
    table.add_sync(name, app::windows_for(name), [body](const CommandCall& call) -> std::optional<Answer> {
        const wire::Args args(call.name, call.payload);
        auto course_id = args.required<std::string>("courseId");
        if (!course_id) return std::unexpected(course_id.error());
        return body(args, *course_id);
    });
}

}  // namespace

void add_progress_commands(app::CommandTable& table, ProgressPlace place, std::FILE* errors) {
    add(table, "course_progress", [place](const wire::Args&, const std::string& course_id) -> Answer {
        // Steps marked true, true, false give 2; a missing or unreadable document gives 0.
        return wire::Json(course_progress(place, course_id));
    });
    add(table, "reset_progress", [place](const wire::Args&, const std::string& course_id) -> Answer {
        reset_progress(place, course_id);
        return wire::Json(nullptr);
    });
    add(table, "mark_step_done", [place, errors](const wire::Args& args, const std::string& course_id) -> Answer {
        auto step = args.required<std::uint32_t>("step");
        if (!step) return std::unexpected(step.error());
        // A step that could not be kept is not answered as kept; the page hears no path.
        if (auto saved = mark_step_done(place, course_id, *step); !saved) {
            fmt::print(errors, "{}\n", progress_log_line(course_id, saved.error()));
            std::fflush(errors);
            return std::unexpected(progress_not_saved(saved.error().cause));
        }
        // Also the answer when nobody is signed in, though nothing was written.
        return wire::Json(nullptr);
    });
}

}  // namespace kavri::learning
