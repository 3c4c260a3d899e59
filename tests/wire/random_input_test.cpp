// A bounded randomized run over the readers: no crash, no hang, nesting bounded, and the readers
// agree with each other and with an independent JSON parser.
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "learning/records.hpp"
#include "wire/plan.hpp"
#include "wire/target.hpp"

namespace kavri {
namespace {

using wire::Json;

// Feeds random JSON to the readers and checks them against each other and against the JSON
// library's own parser. The generator makes free-form values, near-valid records, damaged text and
// bracket noise from one seeded engine, so the order of its calls decides what later calls
// produce. In the main test a value is written to text, read back by both routes into several
// record types, then damaged and parsed again. A second test aims at deep nesting.
class Generator {
public:
    // A fixed seed repeats the same run with the same standard library; the distribution's results
    // may differ between libraries, so a failing input is best taken from the assertion message.
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since an empty range is not allowed for the
    // distribution; callers that pass a size add one or make sure it is not zero.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    Json scalar() {
        // Many of these sit at integer edges, such as 4294967295 and 4294967296, or are whole
        // numbers held as floats, such as 3.0, where readers are most likely to disagree.
        static const Json numbers[] = {0, 1, -1, 2, 3.0, 1.5, -0.25, 4294967295u, 4294967296u, -2147483649,
                                       2147483647, 1e300, 1e-300, 18446744073709551615u, 0.1, 1280, 720};
        static const char* const strings[] = {"", "a", "click", "drag", "confirmed", "not_yet", "display", "window",
                                              "t\u00e9xt", "q\"\\/\n\t", "\x01", "\xf0\x9f\x98\x80"};
        // Cases 3 and 4 both fall to the default, so strings come up twice as often as null,
        // booleans or numbers.
        switch (pick(5)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            case 2: return numbers[pick(std::size(numbers))];
            default: return strings[pick(std::size(strings))];
        }
    }

    Json value(int depth) {
        static const char* const keys[] = {
            "found", "highlight", "confidence", "say", "label", "actions", "action", "note", "rejected",
            "model_size", "cue", "exploration", "also", "next_step", "timing", "box", "query", "rule",
            "reason", "model_s", "total_s", "instruction", "why", "expected", "what", "when", "try_this",
            "progress", "done_count", "step_count", "current_step", "highlights", "lesson_complete",
            "status", "feedback", "kind", "target", "to", "amount", "id", "Label", "x"};
        // Depth falls by one per level and zero forces a scalar, so value(4) nests at most four
        // containers. Above zero, one draw in three still ends early.
        if (depth <= 0 || pick(3) == 0) return scalar();
        if (pick(2) == 0) {
            Json a = Json::array();
            for (int i = pick(6); i > 0; --i) a.push_back(value(depth - 1));
            return a;
        }
        Json o = Json::object();
        // Assigning through the key overwrites an earlier member of the same name, so a generated
        // object has no repeated keys. The comparison of the two readers depends on that.
        for (int i = pick(7); i > 0; --i) o[keys[pick(std::size(keys))]] = value(depth - 1);
        return o;
    }

    // A GroundRes-shaped object with a few members replaced, removed or added.
    Json shaped_ground() {
        // Json::array is spelled out where the library would otherwise take a list of string-led
        // pairs for an object, as with the "also" entry.
        Json g = {{"found", true},
                  {"highlight", {{"label", "Save"}, {"box", {1, 2, 3, 4}}}},
                  {"confidence", 0.75},
                  {"say", "It is here."},
                  {"actions", Json::array({{{"label", "More"}, {"query", "more?"}}})},
                  {"action", {{"kind", "click"}, {"target", {10, 20, 30, 40}}}},
                  {"note", ""},
                  {"rejected", Json::array()},
                  {"model_size", {1280, 720}},
                  {"cue", {{"instruction", "Click"}}},
                  {"also", Json::array({Json::array({"x", {0, 0, 1, 1}})})},
                  {"timing", {1.25, 2}}};
        // Makes zero to two edits, so some objects remain untouched and must be accepted, while
        // others are only slightly wrong.
        for (int i = pick(3); i > 0; --i) {
            auto it = std::next(g.begin(), pick(static_cast<int>(g.size())));
            switch (pick(3)) {
                case 0: g.erase(it); break;
                case 1: *it = value(2); break;
                default: g[std::string("extra") + std::to_string(pick(3))] = value(3);
            }
            // Keeps the next round from calling pick(0) on an empty object, should the edits ever
            // outnumber the twelve members.
            if (g.empty()) break;
        }
        return g;
    }

    std::string mutate(std::string text) {
        // Holds structural characters, digits, the letters of the literals, a raw control
        // character and stray UTF-8 bytes, so that edits often land close to valid JSON.
        static const char alphabet[] = "{}[],:\"\\0123456789.eE-+ntfalsru \n\x01\xff\xc3\xa9";
        for (int i = 1 + pick(3); i > 0; --i) {
            // The position may equal the size, which insert and resize allow; the replacing and
            // erasing cases check for it first.
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
            // Subtracting one leaves out the terminating NUL of the alphabet.
            const char c = alphabet[pick(static_cast<int>(sizeof alphabet) - 1)];
            switch (pick(4)) {
                case 0: if (at < text.size()) text[at] = c; break;
                case 1: text.insert(at, 1, c); break;
                case 2: if (at < text.size()) text.erase(at, 1); break;
                default: text.resize(at);
            }
        }
        return text;
    }

    std::string brackets(int length) {
        std::string s;
        // Picks one of the ten characters of the literal each time, so brackets are seldom
        // balanced.
        for (int i = 0; i < length; ++i) s += "[{\"a\":]},1"[pick(10)];
        return s;
    }

private:
    std::mt19937 rng_;
};

// The text reader and the value reader agree on accepting a text without repeated keys.
template <class T>
void expect_readers_agree(const Json& value, const std::string& text) {
    auto from_text = wire::read_text<T>(text);
    auto from_value = wire::read_value<T>(value);
    // Only acceptance is compared, not the messages, which differ between the routes. A fatal
    // failure here leaves this helper but not the test that called it.
    ASSERT_EQ(from_text.has_value(), from_value.has_value())
        << text << "\n text: " << (from_text ? "" : from_text.error())
        << "\n value: " << (from_value ? "" : from_value.error());
    if (from_text) {
        EXPECT_EQ(wire::to_text(*from_text), wire::to_text(*from_value)) << text;
    }
}

// No callback and no exceptions: a text that fails to parse comes back as a discarded value.
Json independent_parse(const std::string& text) { return Json::parse(text, nullptr, false); }

// The independent parser holds an integer beyond 64 bits as a float; ours keeps its digits.
Json big_integers_as_floats(Json value) {
    // Makes the two parsers comparable: 18446744073709551616, kept as digits by ours, becomes the
    // same double that the independent parser produced. Arrays and objects are converted member by
    // member.
    if (auto digits = wire::big_integer_text(value)) return std::stod(std::string(*digits));
    if (value.is_array() || value.is_object())
        for (auto& child : value) child = big_integers_as_floats(child);
    return value;
}

TEST(WireRandomInput, ReadersAgreeAndNeverCrash) {
    Generator gen(20261215);
    // On a slow machine the loop ends early without failing, provided enough rounds were accepted
    // for the check at the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int accepted = 0;
    for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < deadline; ++round) {
        // Odd rounds use near-valid records and even rounds use free-form values, which are mostly
        // refused.
        const Json value = round % 2 ? gen.shaped_ground() : gen.value(4);
        const std::string text = wire::to_text(value);
        // The writer's text is JSON that reads back as the same value.
        ASSERT_EQ(independent_parse(text), value) << text;
        auto ours = wire::parse_value(text);
        ASSERT_TRUE(ours) << text << ": " << ours.error();
        ASSERT_EQ(big_integers_as_floats(*ours), value) << text;

        // The same text goes to several record types, so agreement on refusing is tested along
        // with agreement on accepting.
        expect_readers_agree<learning::GroundRes>(value, text);
        expect_readers_agree<learning::TeachRes>(value, text);
        expect_readers_agree<learning::Checked>(value, text);
        expect_readers_agree<wire::Plan>(value, text);
        expect_readers_agree<wire::Early>(value, text);
        accepted += wire::read_value<learning::GroundRes>(value).has_value();

        // Damaged text: our parser accepts exactly what an independent parser accepts, and a
        // record reader never accepts text that is not JSON.
        for (int m = 0; m < 3; ++m) {
            // Damage starts from the intact text in each of the three tries and does not build up.
            const std::string bad = gen.mutate(text);
            auto parsed = wire::parse_value(bad);
            const Json theirs = independent_parse(bad);
            ASSERT_EQ(parsed.has_value(), !theirs.is_discarded()) << bad << "\n" << (parsed ? "" : parsed.error());
            if (parsed) {
                ASSERT_EQ(big_integers_as_floats(*parsed), theirs) << bad;
            }
            // The check runs one way only: valid JSON may still be refused as a record, but an
            // accepted record must have been valid JSON.
            auto ground = wire::read_text<learning::GroundRes>(bad);
            if (ground) {
                ASSERT_TRUE(parsed) << bad;
            }
            (void)wire::read_text<learning::TeachRes>(bad);
            (void)wire::read_text<wire::Timing>(bad);
        }
    }
    // The shaped half must reach the accepting paths too.
    EXPECT_GT(accepted, 100);
}

TEST(WireRandomInput, NestingStaysBounded) {
    Generator gen(7);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 50 to 449 characters, enough for some texts to pass the nesting bound.
        const std::string text = gen.brackets(50 + gen.pick(400));
        auto parsed = wire::parse_value(text);
        (void)wire::read_text<learning::GroundRes>(text);
        (void)wire::read_text<wire::Cue>(text);
        if (parsed) {
            // Whatever was accepted is at most 127 levels deep and reads back.
            EXPECT_EQ(*wire::parse_value(wire::to_text(*parsed)), *parsed);
        }
    }
    // A stream line nested far too deep is refused, not walked.
    const std::string line = R"({"type":"done","result":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The outer object is level 1, so the refusal comes at the 127th of the 100000 brackets. Only
    // the first 24 characters of the message are compared, leaving out the position.
    auto parsed = wire::parse_value(line);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().substr(0, 24), "recursion limit exceeded");
}

}  // namespace
}  // namespace kavri
