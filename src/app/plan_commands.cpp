/*
 * Registers the two commands that preview and carry out a plan. Each handler checks its arguments
 * first, then hands a self-contained job to the blocking pool and suspends until it is done, so
 * the thread that runs the handler stays free. The outcome is logged to stderr before it becomes
 * the answer. The runtime is borrowed and must outlive the table's handlers.
 */
#include "app/plan_commands.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "wire/args.hpp"
#include "wire/codec.hpp"

namespace kavri::app {

void add_plan_commands(CommandTable& table, Runtime& runtime, interaction::PlanDesk desk) {
    // One immutable desk serves both commands. Each job holds its own reference, so the desk stays
    // alive while a job runs on the pool.
    auto shared = std::make_shared<const interaction::PlanDesk>(std::move(desk));

    table.add_task("perform_plan", windows_for("perform_plan"), [&runtime, shared](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        // Arguments are checked one at a time and the first bad one ends the call, before any job
        // is queued and without a log line.
        auto plan = args.required<wire::Plan>("plan");
        if (!plan) co_return std::unexpected(plan.error());
        // No scope: the plan is compared with the observation alone.
        auto scope = args.optional<wire::Target>("scope");
        if (!scope) co_return std::unexpected(scope.error());
        auto context_id = args.required<std::uint64_t>("contextId");
        if (!context_id) co_return std::unexpected(context_id.error());
        // Named before the co_await: g++ 12 mishandles a temporary that carries strings into one.
        auto job = [shared, plan = *plan, scope = *scope, id = *context_id] {
            return interaction::perform_plan(*shared, plan, scope, id);
        };
        auto done = co_await runtime.run_blocking(std::move(job));
        // What the bar is told, in the log beside the question's lines.
        fmt::print(stderr, "act: {}\n", done ? *done : "refused: " + done.error());
        std::fflush(stderr);
        if (!done) co_return std::unexpected(done.error());
        co_return nlohmann::json(*done);
    });

    // Takes only the context id; success answers null, since the job's result is used just for
    // success or refusal.
    table.add_task("preview_plan", windows_for("preview_plan"), [&runtime, shared](CommandCall call) -> asio::awaitable<Answer> {
        const wire::Args args(call.name, call.payload);
        auto context_id = args.required<std::uint64_t>("contextId");
        if (!context_id) co_return std::unexpected(context_id.error());
        auto job = [shared, id = *context_id] { return interaction::preview_plan(*shared, id); };
        auto shown = co_await runtime.run_blocking(std::move(job));
        fmt::print(stderr, "act preview: {}\n", shown ? "shown" : "refused: " + shown.error());
        std::fflush(stderr);
        if (!shown) co_return std::unexpected(shown.error());
        co_return nlohmann::json(nullptr);
    });
}

}  // namespace kavri::app
