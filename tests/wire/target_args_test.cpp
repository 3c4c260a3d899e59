// The capture scope, the permission kind and the command-argument reader.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "wire/args.hpp"
#include "wire/plan.hpp"
#include "wire/target.hpp"

namespace kavri::wire {
namespace {

struct Case {
    std::string_view json;
    std::string_view error;
};

std::string target_error(std::string_view json) {
    auto r = read_value<Target>(*parse_value(json));
    return r ? std::string() : r.error();
}

TEST(WireTargetReader, Forms) {
    struct Ok {
        std::string_view json;
        Target target;
    };
    const Ok good[] = {
        {R"({"kind":"display","id":0,"primary":true})", {TargetKind::display, 0}},
        {R"({"id":3,"kind":"window"})", {TargetKind::window, 3}},
        {R"(["window",7])", {TargetKind::window, 7}},
        {R"({"kind":{"display":null},"id":1})", {TargetKind::display, 1}},
        {R"({"kind":"window","id":4294967295})", {TargetKind::window, 4294967295u}},
    };
    for (const auto& c : good) {
        auto r = read_value<Target>(*parse_value(c.json));
        ASSERT_TRUE(r) << c.json << ": " << r.error();
        EXPECT_EQ(*r, c.target) << c.json;
    }
    const Case bad[] = {
        {R"([{"display":null},1])", "invalid type: map, expected variant identifier"},
        {R"(["window"])", "invalid length 1, expected adjacently tagged enum Target"},
        {R"([])", "invalid length 0, expected adjacently tagged enum Target"},
        {R"(["display",0,5])", "invalid length 3, expected fewer elements in array"},
        {R"({"kind":"Display","id":0})", "unknown variant `Display`, expected `display` or `window`"},
        {R"({"kind":"screen","id":"x"})", "unknown variant `screen`, expected `display` or `window`"},
        {R"({"id":"x"})", "missing field `kind`"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":"display"})", "missing field `id`"},
        {R"({"kind":"window","id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"window","id":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"window","id":0.0})", "invalid type: floating point `0.0`, expected u32"},
        {R"({"kind":{},"id":0})", "invalid value: map, expected map with a single key"},
        {R"({"kind":{"window":0},"id":0})", "invalid type: integer `0`, expected unit"},
        {R"({"kind":true,"id":0})", "invalid type: boolean `true`, expected string or map"},
        {"null", "invalid type: null, expected adjacently tagged enum Target"},
        {R"("display")", "invalid type: string \"display\", expected adjacently tagged enum Target"},
    };
    for (const auto& c : bad) EXPECT_EQ(target_error(c.json), c.error) << c.json;
    EXPECT_EQ(to_text(Target{TargetKind::window, 4294967295u}), R"({"kind":"window","id":4294967295})");
    EXPECT_EQ(to_text(Target{}), R"({"kind":"display","id":0})");
}

TEST(WireKindReader, UnknownVariantTextsByCount) {
    auto kind = [](std::string_view json) {
        auto r = read_value<Kind>(*parse_value(json));
        return r ? std::string(name_of(*r)) : r.error();
    };
    EXPECT_EQ(kind(R"({"microphone":null})"), "microphone");
    EXPECT_EQ(kind(R"("screen")"), "screen");
    EXPECT_EQ(kind(R"("Microphone")"),
              "unknown variant `Microphone`, expected one of `screen`, `accessibility`, `microphone`");
    EXPECT_EQ(kind("[]"), "invalid type: sequence, expected string or map");
    EXPECT_EQ(unknown_variant("x", std::vector<std::string_view>{"a"}), "unknown variant `x`, expected `a`");
}

TEST(WireArgs, LookupRulesAndBridgeTexts) {
    const Json payload = *parse_value(
        R"({"scope":null,"plan":{"kind":"click","target":[1,2,3,4]},"contextId":7,"history":[["q",true,"r"]]})");
    Args explore("start_explore", payload);
    EXPECT_EQ(explore.required<Target>("scope").error(),
              "invalid args `scope` for command `start_explore`: invalid type: null, expected adjacently tagged enum Target");
    Args ask("ask", payload);
    auto scope = ask.optional<Target>("scope");
    ASSERT_TRUE(scope);
    EXPECT_FALSE(*scope);
    auto absent = ask.optional<std::vector<Turn>>("nothing");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto history = ask.optional<std::vector<Turn>>("history");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ((**history)[0], (Turn{"q", true, "r"}));
    EXPECT_EQ(ask.required<std::uint64_t>("contextId").value(), 7u);
    EXPECT_EQ(ask.required<std::uint64_t>("ContextId").error(),
              "invalid args `ContextId` for command `ask`: command ask missing required key ContextId");
    EXPECT_EQ(Args("request_permission", Json::object()).required<Kind>("kind").error(),
              "invalid args `kind` for command `request_permission`: command request_permission missing required key kind");
    // A payload that is not an object holds no key.
    EXPECT_EQ(Args("ring_again", Json::array()).required<std::uint64_t>("contextId").error(),
              "invalid args `contextId` for command `ring_again`: command ring_again missing required key contextId");
    EXPECT_EQ(Args::bytes_payload("ask").optional<Target>("scope").error(),
              "invalid args `scope` for command `ask`: command ask expected a value for key scope but the IPC call used a bytes payload");
    const Json bad_history = *parse_value(R"({"history":[{"target":"q","found":1,"result":"r"}]})");
    EXPECT_EQ(Args("ask", bad_history).optional<std::vector<Turn>>("history").error(),
              "invalid args `history` for command `ask`: invalid type: integer `1`, expected a boolean");
    const Json short_turn = *parse_value(R"({"history":[{"target":"q","found":false}],"t":"x"})");
    EXPECT_EQ(Args("ask", short_turn).optional<std::vector<Turn>>("history").error(),
              "invalid args `history` for command `ask`: missing field `result`");
    EXPECT_EQ(Args("ask", short_turn).required<std::string>("t").value(), "x");
    EXPECT_EQ(Args("ask", short_turn).optional<Json>("t").value(), Json("x"));
    auto plan = Args("perform_plan", payload).required<Plan>("plan");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->target, (Box{1, 2, 3, 4}));
}

TEST(WirePlanRoundTrip, ServiceJsonThroughTheAnswerBackToAPlan) {
    const Json action = *parse_value(R"({"target":[10.1,20.25,30,40],"kind":"type","text":"hi","label":"Name"})");
    auto pending = read_value<Plan>(action);
    ASSERT_TRUE(pending);
    // The bar gets the action as text and hands it back as the `plan` argument.
    const Json back = *parse_value(R"({"plan":)" + to_text(action) + "}");
    auto given = Args("perform_plan", back).required<Plan>("plan");
    ASSERT_TRUE(given);
    EXPECT_TRUE(same_action(*pending, *given));
    given->label = "other";
    EXPECT_TRUE(same_action(*pending, *given));
    given->text = "ho";
    EXPECT_FALSE(same_action(*pending, *given));
    EXPECT_EQ(to_text(Turn{"a \"q\"", true, "line\nnext"}),
              R"({"target":"a \"q\"","found":true,"result":"line\nnext"})");
}

}  // namespace
}  // namespace kavri::wire
