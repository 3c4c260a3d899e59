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

// Both members are views, which is enough because each row is made of string literals.
struct Case {
    std::string_view json;
    std::string_view error;
};

// Goes through a parsed value and dereferences it unchecked, so the inputs must be valid JSON even
// where the target they describe is wrong. An empty result means the target was accepted.
std::string target_error(std::string_view json) {
    auto r = read_value<Target>(*parse_value(json));
    return r ? std::string() : r.error();
}

TEST(WireTargetReader, Forms) {
    struct Ok {
        std::string_view json;
        Target target;
    };
    // Keys may come in either order, extra ones are skipped, and an array gives kind and then id.
    // The kind may also be an object with one key and a null value. The last id is the largest a
    // u32 can hold.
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
    // The kind is judged before the id: with a bad kind and a bad id, the kind is the one
    // reported, and an id of the wrong type without any kind gives a missing kind. The object form
    // of a kind, accepted under its key, is refused in the array form.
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
    // A default target is display 0, and both fields are written even though neither was set.
    EXPECT_EQ(to_text(Target{}), R"({"kind":"display","id":0})");
}

// The wording depends on how many variants there are: one is named alone, two are joined by "or",
// and three are listed after "one of".
TEST(WireKindReader, UnknownVariantTextsByCount) {
    // Folds both outcomes into one string, the name of the kind read or the error, so that a
    // single comparison covers either.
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
    // One payload serves several lookups: a null scope, a plan with just its kind and target, a
    // numeric id, and a history whose turn is in array form.
    const Json payload = *parse_value(
        R"({"scope":null,"plan":{"kind":"click","target":[1,2,3,4]},"contextId":7,"history":[["q",true,"r"]]})");
    Args explore("start_explore", payload);
    // A required key that is present but null is not treated as missing. The null reaches the
    // reader of the type, and its message follows the command prefix.
    EXPECT_EQ(explore.required<Target>("scope").error(),
              "invalid args `scope` for command `start_explore`: invalid type: null, expected adjacently tagged enum Target");
    Args ask("ask", payload);
    // For an optional argument, null and a missing key both succeed with nothing inside. That
    // gives two layers to test: the lookup itself first, then the optional it holds.
    auto scope = ask.optional<Target>("scope");
    ASSERT_TRUE(scope);
    EXPECT_FALSE(*scope);
    auto absent = ask.optional<std::vector<Turn>>("nothing");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto history = ask.optional<std::vector<Turn>>("history");
    ASSERT_TRUE(history) << history.error();
    // The first star opens the lookup result and the second the optional, which is why both are
    // checked or known to be set before this line.
    EXPECT_EQ((**history)[0], (Turn{"q", true, "r"}));
    EXPECT_EQ(ask.required<std::uint64_t>("contextId").value(), 7u);
    // Keys are matched with their case, so "ContextId" does not find the "contextId" read just
    // above.
    EXPECT_EQ(ask.required<std::uint64_t>("ContextId").error(),
              "invalid args `ContextId` for command `ask`: command ask missing required key ContextId");
    EXPECT_EQ(Args("request_permission", Json::object()).required<Kind>("kind").error(),
              "invalid args `kind` for command `request_permission`: command request_permission missing required key kind");
    // A payload that is not an object holds no key.
    EXPECT_EQ(Args("ring_again", Json::array()).required<std::uint64_t>("contextId").error(),
              "invalid args `contextId` for command `ring_again`: command ring_again missing required key contextId");
    // A bytes payload is an error even for an optional argument, unlike an object that simply
    // lacks the key, so the caller does not mistake it for an argument left out.
    EXPECT_EQ(Args::bytes_payload("ask").optional<Target>("scope").error(),
              "invalid args `scope` for command `ask`: command ask expected a value for key scope but the IPC call used a bytes payload");
    // A present but malformed optional is an error and does not fall back to empty. The number 1
    // is not accepted as a boolean.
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

// Texts and lists past their key's bound are refused before they are read, whatever the command.
TEST(WireArgs, ArgumentsPastTheirBoundAreRefusedUnread) {
    // Hides the outer Case inside this test, because these rows need a Json value of any shape and
    // a null refusal to mark acceptance.
    struct Case {
        const char* command;
        const char* key;
        Json value;
        const char* refusal;  // null: accepted
    };
    // One list just over the limit of 64 turns and one exactly at it. The turns themselves are
    // valid, so a refusal can only come from the count.
    const Json turns65 = Json(std::vector<Json>(65, Json{{"target", "q"}, {"found", true}, {"result", "r"}}));
    const Json turns64 = Json(std::vector<Json>(64, Json{{"target", "q"}, {"found", true}, {"result", "r"}}));
    // Each bound is inclusive: 1024 bytes of course id pass and 1025 do not, and the same step is
    // tested at 4096 for a path and 32768 for a question. The first row is 10 shifted left by 20,
    // or 10485760 bytes, and the message gives that length without repeating the text.
    const Case cases[] = {
        {"course_progress", "courseId", std::string(10 << 20, 'c'),
         "invalid args `courseId` for command `course_progress`: invalid length 10485760, expected a text of at most 1024 bytes"},
        {"mark_step_done", "courseId", std::string(1025, 'c'),
         "invalid args `courseId` for command `mark_step_done`: invalid length 1025, expected a text of at most 1024 bytes"},
        {"mark_step_done", "courseId", std::string(1024, 'c'), nullptr},
        {"start_explore", "requestId", std::string(129, 'r'), nullptr},  // the command's own rule answers it
        {"sign_in", "password", std::string(2000, 'p'),
         "invalid args `password` for command `sign_in`: invalid length 2000, expected a text of at most 1024 bytes"},
        {"recording_discard", "path", std::string(4096, '/'), nullptr},
        {"recording_discard", "path", std::string(4097, '/'),
         "invalid args `path` for command `recording_discard`: invalid length 4097, expected a text of at most 4096 bytes"},
        {"ask", "target", std::string(32 * 1024, 'q'), nullptr},
        {"ask", "target", std::string(32 * 1024 + 1, 'q'),
         "invalid args `target` for command `ask`: invalid length 32769, expected a text of at most 32768 bytes"},
        {"ask", "history", turns64, nullptr},
        {"ask", "history", turns65,
         "invalid args `history` for command `ask`: invalid length 65, expected a list of at most 64 turns"},
    };
    for (const auto& c : cases) {
        const Json payload{{c.key, c.value}};
        const Args args(c.command, payload);
        std::string error;
        // The shape of the value picks the reader: an array is read as an optional list of turns,
        // anything else as a required text. A new row with another type would need its own branch.
        if (c.value.is_array()) {
            if (auto read = args.optional<std::vector<Turn>>(c.key); !read) error = read.error();
        } else if (auto read = args.required<std::string>(c.key); !read) {
            error = read.error();
        }
        EXPECT_EQ(error, c.refusal == nullptr ? "" : c.refusal) << c.command << " " << c.key;
    }
    // An optional text is bounded alike; any JSON value (a lesson) only by the message's bound.
    EXPECT_FALSE(Args("open_spotlight", Json{{"courseId", std::string(2000, 'c')}}).optional<std::string>("courseId"));
    // At 100000 bytes this is well past 32768, the largest text bound in the table above, so it
    // passes only because it is asked for as free JSON and not as a text.
    EXPECT_TRUE(Args("ask", Json{{"lesson", std::string(100000, 'l')}}).optional<Json>("lesson"));
}

TEST(WirePlanRoundTrip, ServiceJsonThroughTheAnswerBackToAPlan) {
    // The coordinates include fractions such as 10.1, which must survive being written and parsed
    // again for the two plans to match.
    const Json action = *parse_value(R"({"target":[10.1,20.25,30,40],"kind":"type","text":"hi","label":"Name"})");
    auto pending = read_value<Plan>(action);
    ASSERT_TRUE(pending);
    // The bar gets the action as text and hands it back as the `plan` argument.
    const Json back = *parse_value(R"({"plan":)" + to_text(action) + "}");
    auto given = Args("perform_plan", back).required<Plan>("plan");
    ASSERT_TRUE(given);
    EXPECT_TRUE(same_action(*pending, *given));
    // The label does not take part in the comparison, so a plan with a changed label still counts
    // as the same action. A change to the text to be typed, from "hi" to "ho", makes it a
    // different one.
    given->label = "other";
    EXPECT_TRUE(same_action(*pending, *given));
    given->text = "ho";
    EXPECT_FALSE(same_action(*pending, *given));
    // Quotes and line breaks inside a turn are escaped, so the written record stays on one line.
    EXPECT_EQ(to_text(Turn{"a \"q\"", true, "line\nnext"}),
              R"({"target":"a \"q\"","found":true,"result":"line\nnext"})");
}

}  // namespace
}  // namespace kavri::wire
