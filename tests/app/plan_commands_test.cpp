/*
 * Sends plan commands through a command table to a fake desktop and compares the error that comes
 * back. The cases run from missing and mistyped arguments to complete calls that fail because the
 * session has no current observation. One session, gate and desktop serve all cases in turn, so
 * each command must leave the gate free for the next.
 */
#include "app/plan_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_desktop.hpp"

namespace {

using kavri::app::Answer;

// The plan commands through the table: arguments in order before any work, and the gate and
// the observation's expiry decided by the plan commands themselves.
TEST(PlanCommands, ReadTheirArgumentsInOrderAndRefuseAnExpiredObservation) {
    kavri::app::Runtime runtime(1, 1);
    kavri::app::CommandTable table(runtime);
    kavri::SessionState session;
    kavri::interaction::OperationGate gate;
    auto fake = std::make_shared<kavri::fakes::FakeDesktop>();
    // The session and the gate are handed over by address, so they must live as long as a command
    // can still use them.
    kavri::app::add_plan_commands(table, runtime, {.session = &session, .gate = &gate, .desktop = kavri::fakes::desktop_of(fake)});

    const std::string expired = "That screen observation has expired. Ask again before acting.";
    // This plan is well formed, so a case that includes it can fail only on a later argument or on
    // the observation.
    const auto plan = nlohmann::json::parse(R"({"kind":"click","target":[1,2,3,4],"text":"","amount":0,"label":"OK"})");
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string error;
    };
    // The first bad argument in the order plan, scope, contextId decides the error. With scope
    // "display" and contextId 0 the scope is reported, although the context would be refused as
    // expired too.
    const Case cases[] = {
        {"perform_plan", nlohmann::json::object(),
         "invalid args `plan` for command `perform_plan`: command perform_plan missing required key plan"},
        // The scope is optional: absent or null, the call goes on to its context id.
        {"perform_plan", {{"plan", plan}}, "invalid args `contextId` for command `perform_plan`: command perform_plan missing required key contextId"},
        {"perform_plan", {{"plan", plan}, {"contextId", 0}}, expired},
        {"perform_plan", {{"plan", plan}, {"scope", nullptr}, {"contextId", 0}}, expired},
        {"perform_plan", {{"plan", plan}, {"scope", "display"}, {"contextId", 0}},
         "invalid args `scope` for command `perform_plan`: invalid type: string \"display\", expected adjacently tagged enum Target"},
        {"perform_plan", {{"plan", plan}, {"scope", {{"kind", "display"}, {"id", 0}}}, {"contextId", -1}},
         "invalid args `contextId` for command `perform_plan`: invalid value: integer `-1`, expected u64"},
        {"preview_plan", {{"contextId", "7"}},
         "invalid args `contextId` for command `preview_plan`: invalid type: string \"7\", expected u64"},
        // The bar is closed, so no context is current.
        {"preview_plan", {{"contextId", 0}}, expired},
        {"perform_plan", {{"plan", plan}, {"scope", {{"kind", "display"}, {"id", 0}}}, {"contextId", 0}}, expired},
    };
    for (const auto& c : cases) {
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        ASSERT_TRUE(table.dispatch({c.command, "spotlight", c.args}, [&](Answer a) { answered.set_value(std::move(a)); }));
        // The wait is bounded because get() on a reply that never comes would block the whole test
        // run.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.command;
        auto got = answer.get();
        ASSERT_FALSE(got) << c.command << " " << c.args.dump();
        EXPECT_EQ(got.error(), c.error) << c.args.dump();
        EXPECT_TRUE(gate.try_enter()) << "the gate is free again after " << c.command;
    }
    // None of the refused plans may have sent a click or key to the desktop.
    EXPECT_TRUE(fake->input_log().empty());
}

}  // namespace
