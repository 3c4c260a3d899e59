// The codec's rules, shown on the small shared records.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "wire/answer_parts.hpp"
#include "wire/args.hpp"
#include "wire/plan.hpp"

namespace kavri::wire {
namespace {

// Checks how small records are read from JSON and written back, mostly through tables that pair an
// input with its exact error message. Two routes are compared: text read straight into a record,
// and text parsed into a JSON value first and then read. A helper for each route reduces the
// result to a string, empty on success, so one table row can state success or failure. Faults met
// while reading text end in a line and column; those found in an already parsed value have no
// position, which is why several tests cut the text message at " at line" before comparing. The
// later tests cover the writer, the nesting bound and integers too big for 64 bits.
struct Case {
    std::string_view json;
    std::string_view error;  // empty: the read succeeds
};

// Reads `json` as T from text and, after parsing it, from a value.
template <class T>
std::string text_error(std::string_view json) {
    // A successful read and an empty message look the same to the caller, so an empty expectation
    // means the read must succeed.
    auto r = read_text<T>(json);
    return r ? std::string() : r.error();
}
template <class T>
std::string value_error(std::string_view json) {
    // The "parse: " prefix separates a syntax fault, met before any record is involved, from a
    // fault in reading the record. Only the former still carries a line and column on this route.
    auto v = parse_value(json);
    if (!v) return "parse: " + v.error();
    auto r = read_value<T>(*v);
    return r ? std::string() : r.error();
}

TEST(WireCodecRules, TimingArrayFormsFromTextAndValue) {
    // The array form is positional: the first element goes to model_s and the second to total_s,
    // and an integer literal is accepted for a double.
    auto t = read_text<Timing>("[1.5, 2]");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->model_s, 1.5);
    EXPECT_EQ(t->total_s, 2.0);
    EXPECT_EQ(*t, *read_value<Timing>(*parse_value("[1.5,2]")));

    struct Both {
        std::string_view json, from_text, from_value;
    };
    // The two routes word a surplus element differently. From text the reader meets the third
    // element of [1.5,2,3] and stops there, at column 8; from a value the whole length is known,
    // hence "invalid length 3". Positions follow the fault: a wrong type points at the start of
    // the value, while a short array or a missing field points one past the closing bracket, so
    // "[1.5]", five characters long, gives column 6.
    const Both cases[] = {
        {"[1.5]", "invalid length 1, expected struct Timing with 2 elements at line 1 column 6",
         "invalid length 1, expected struct Timing with 2 elements"},
        {"[]", "invalid length 0, expected struct Timing with 2 elements at line 1 column 3",
         "invalid length 0, expected struct Timing with 2 elements"},
        {"[1.5,2,3]", "trailing characters at line 1 column 8",
         "invalid length 3, expected fewer elements in array"},
        {"[1.5,2,]", "trailing comma at line 1 column 8", "parse: trailing comma at line 1 column 8"},
        {R"({"model_s":1})", "missing field `total_s` at line 1 column 14", "missing field `total_s`"},
        {R"("x")", "invalid type: string \"x\", expected struct Timing at line 1 column 1",
         "invalid type: string \"x\", expected struct Timing"},
        {R"({"model_s":"1","total_s":2})",
         "invalid type: string \"1\", expected f64 at line 1 column 12",
         "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<Timing>(c.json), c.from_text) << c.json;
        EXPECT_EQ(value_error<Timing>(c.json), c.from_value) << c.json;
    }
}

// Declared at namespace scope because a local class may not have a static data member such as
// wire_name. The single required field lets the cases below be written as one-element arrays.
struct U32Holder {
    std::uint32_t n = 0;
    static constexpr std::string_view wire_name = "U32Holder";
    // Gives the codec its table of fields; the order in the tuple is also the order of elements in
    // the array form.
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("n", &U32Holder::n)};
    }
};

// Its four fields are defaulted, so a case can name just the one it tests and leave the others
// out.
struct IntHolder {
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    double f64 = 0;
    static constexpr std::string_view wire_name = "IntHolder";
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{defaulted("i32", &IntHolder::i32), defaulted("i64", &IntHolder::i64),
                          defaulted("u64", &IntHolder::u64), defaulted("f64", &IntHolder::f64)};
    }
};

TEST(WireCodecRules, IntegersAreRangeCheckedNeverWrapped) {
    // "invalid type" and "invalid value" are distinct answers: 3.0 and 1e2 are floating point
    // literals and are refused even though they are whole numbers, while -1 and 4294967296 are
    // integers that fall just outside 0 to 4294967295. The literal -0 counts as an integer and is
    // accepted.
    const Case cases[] = {
        {"[0]", ""},
        {"[4294967295]", ""},
        {"[3.0]", "invalid type: floating point `3.0`, expected u32"},
        {"[1e2]", "invalid type: floating point `100.0`, expected u32"},
        {"[-1]", "invalid value: integer `-1`, expected u32"},
        {"[4294967296]", "invalid value: integer `4294967296`, expected u32"},
        {"[-0]", ""},
        {"[true]", "invalid type: boolean `true`, expected u32"},
        {"[null]", "invalid type: null, expected u32"},
        {"[[]]", "invalid type: sequence, expected u32"},
        {"[{}]", "invalid type: map, expected u32"},
    };
    for (const auto& c : cases) {
        // Here the result itself is kept rather than going through text_error, since the two
        // branches below need both the outcome and the message.
        auto r = read_text<U32Holder>(c.json);
        if (c.error.empty()) {
            // Calling r.error() here is fine on success: the streamed message is evaluated only if
            // the expectation fails.
            EXPECT_TRUE(r) << c.json << ": " << r.error();
        } else {
            // A fatal assertion is needed because the next line calls r.error(), which requires a
            // failed read.
            ASSERT_FALSE(r) << c.json;
            // Cuts off the position; if there were none, find would return npos and substr would
            // keep the whole message.
            EXPECT_EQ(r.error().substr(0, r.error().find(" at line")), c.error) << c.json;
            EXPECT_EQ(value_error<U32Holder>(c.json).substr(0, c.error.size()), c.error) << c.json;
        }
    }
    // Beyond 64 bits the literal is kept, from text and through a parsed value alike.
    EXPECT_EQ(text_error<U32Holder>("[18446744073709551616]"),
              "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 2");
    EXPECT_EQ(value_error<U32Holder>("[18446744073709551616]"),
              "invalid value: integer `18446744073709551616`, expected u32");
    // Rows come in pairs around the limits: the smallest and largest values are accepted, and the
    // integer one beyond is refused, such as 2147483648 for i32. For f64, 1e400 is too large and
    // is an error, but 1e-400 is too small to represent and is still accepted.
    const Case wide[] = {
        {R"({"i32":-2147483648,"i64":-9223372036854775808,"u64":18446744073709551615})", ""},
        {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"i32":2.0})", "invalid type: floating point `2.0`, expected i32"},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected i64"},
        {R"({"u64":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u64"},
        {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"f64":18446744073709552000})", ""},
        {R"({"f64":1e400})", "number out of range"},
        {R"({"f64":1e-400})", ""},
    };
    for (const auto& c : wide) {
        auto r = read_text<IntHolder>(c.json);
        // On an unexpected success the other branch compares an empty string with the wanted
        // error, so the row fails without touching error().
        if (c.error.empty()) EXPECT_TRUE(r) << c.json << ": " << r.error();
        else EXPECT_EQ(r ? "" : r.error().substr(0, r.error().find(" at line")), c.error) << c.json;
    }
    // The same through a parsed value; a float stays a float, and a text that does not parse
    // is a syntax fault, not a null.
    const Case through_value[] = {
        {R"({"i64":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected i64"},
        {R"({"i64":-18446744073709551616})", "invalid value: integer `-18446744073709551616`, expected i64"},
        {R"({"u64":100000000000000000000000000000})", "invalid value: integer `100000000000000000000000000000`, expected u64"},
        {R"({"i32":18446744073709551616.0})", "invalid type: floating point `1.8446744073709552e19`, expected i32"},
        {R"({"i64":1e19})", "invalid type: floating point `1e19`, expected i64"},
        {R"({"f64":18446744073709551616})", ""},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
    };
    // Messages are compared whole here, since a read from a value adds no position.
    for (const auto& c : through_value) EXPECT_EQ(value_error<IntHolder>(c.json), c.error) << c.json;
    // 18446744073709551616 is 2 to the power 64, which a double holds exactly, so the exact
    // comparison below is sound although the number does not fit in 64 bits.
    auto big = read_value<IntHolder>(*parse_value(R"({"f64":18446744073709551616})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->f64, 18446744073709551616.0);
    EXPECT_TRUE(value_error<IntHolder>("nope").starts_with("parse: ")) << value_error<IntHolder>("nope");
    // A discarded value is what the JSON library returns for text it could not parse without
    // throwing. Reading it must give an error, or failed input would pass for a record of
    // defaults.
    EXPECT_EQ(read_value<IntHolder>(Json(Json::value_t::discarded)).error(), "expected value");

    auto f = read_text<IntHolder>(R"({"f64":3})");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->f64, 3.0);
}

TEST(WireCodecRules, BoxLengthsAndTypes) {
    // A box must be an array of exactly four numbers; neither null nor an object stands in for it,
    // and a wrong element is reported by its own type.
    const Case cases[] = {
        {R"({"label":"a","box":[1,2,3,4]})", ""},
        {R"({"label":"a","box":[1,2,3]})", "invalid length 3, expected an array of length 4"},
        {R"({"label":"a","box":{"top":1}})", "invalid type: map, expected an array of length 4"},
        {R"({"label":"a","box":[1,2,"3",4]})", "invalid type: string \"3\", expected f64"},
        {R"({"label":"a","box":null})", "invalid type: null, expected an array of length 4"},
        {R"({"label":"a"})", "missing field `box`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error<Highlight>(c.json), c.error) << c.json;
        // Both routes must give the same words for these rows once the position is removed.
        const auto t = text_error<Highlight>(c.json);
        EXPECT_EQ(t.substr(0, t.find(" at line")), c.error) << c.json;
    }
    // Five elements are kept out of the table because the routes differ: the text reader stops at
    // the fifth element, which sits at column 29, while the value reader reports the full length.
    EXPECT_EQ(text_error<Highlight>(R"({"label":"a","box":[1,2,3,4,5]})"),
              "trailing characters at line 1 column 29");
    EXPECT_EQ(value_error<Highlight>(R"({"label":"a","box":[1,2,3,4,5]})"),
              "invalid length 5, expected fewer elements in array");
}

TEST(WireCodecRules, WhatMayFollowTheValue) {
    const Case cases[] = {
        {"[1,2]\n", ""},
        {" \t\r\n[1,2] \r\n\t", ""},
        {"[1,2]x", "trailing characters at line 1 column 6"},
        {"[1,2]{}", "trailing characters at line 1 column 6"},
        {"[1,2],", "trailing characters at line 1 column 6"},
        {"[1,2]\n\n  x", "trailing characters at line 3 column 3"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"  \n", "EOF while parsing a value at line 2 column 1"},
        {"[1,2]\f", "trailing characters at line 1 column 6"},
        {"?", "expected value at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {R"({"model_s":1)", "EOF while parsing an object at line 1 column 13"},
        {R"({"model_s" 1})", "expected `:` at line 1 column 12"},
        {R"({model_s:1})", "key must be a string at line 1 column 2"},
        {R"({"model_s":1,"total_s":2,})", "trailing comma at line 1 column 26"},
        {R"({"model_s":1 "total_s":2})", "expected `,` or `}` at line 1 column 14"},
        {R"({"model_s":1,"total_s":tru})", "expected ident at line 1 column 27"},
        {R"({"model_s":01,"total_s":2})", "invalid number at line 1 column 13"},
        {R"({"model_s":1.,"total_s":2})", "invalid number at line 1 column 14"},
    };
    // Only the text route is tried, because positions and trailing input exist only there.
    for (const auto& c : cases) EXPECT_EQ(text_error<Timing>(c.json), c.error) << c.json;
}

TEST(WireCodecRules, DuplicateFieldsFromTextVersusValue) {
    // The text reader sees both labels and refuses the second, pointing at its value in column 34.
    // Parsing into a value has already kept just the last one, so the value reader finds no
    // duplicate and yields "b".
    const std::string_view json = R"({"label":"a","query":"q","label":"b"})";
    EXPECT_EQ(text_error<Follow>(json), "duplicate field `label` at line 1 column 34");
    auto v = read_value<Follow>(*parse_value(json));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->label, "b");
    // A repeated unknown key is harmless; a key differing in case is unknown.
    EXPECT_EQ(text_error<Follow>(R"({"x":1,"x":[{}],"label":"a","query":"q"})"), "");
    // Keys are compared after their escapes are decoded.
    EXPECT_EQ(read_text<Follow>(R"({"\u006cabel":"a","query":"q"})")->label, "a");
    // The escaped spelling decodes to label too, so it counts as a repeat; the longer key moves
    // the second value to column 39.
    EXPECT_EQ(text_error<Follow>(R"({"label":"a","query":"q","lab\u0065l":"b"})"),
              "duplicate field `label` at line 1 column 39");
    // The capitalised key is skipped as unknown, so the fault is the absent label, reported one
    // past the closing brace.
    EXPECT_EQ(text_error<Follow>(R"({"Label":"a","query":"q"})"),
              "missing field `label` at line 1 column 26");
}

TEST(WireCodecRules, FieldRulesForAbsentNullAndShortArrays) {
    // Plan: kind, target required; to defaults to none; text, amount, label default.
    auto p = read_value<Plan>(*parse_value(R"({"kind":"click","target":[10,20,30,40]})"));
    // Fatal, because the lines below dereference p.
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->to);
    EXPECT_EQ(p->text, "");
    EXPECT_EQ(p->amount, 0);
    // Null is accepted for the optional field `to` but not for the defaulted `text`: a default
    // covers absence, not null. A kind may be a plain string or an object with one key whose value
    // is null. In array form the trailing defaulted fields may be left off, so five elements pass,
    // but one element fails as target is required, and a seventh element is too many.
    const Case cases[] = {
        {R"(["scroll",[0,0,100,100],null,"",-3])", ""},
        {R"({"kind":"click","target":[1,2,3,4],"to":null})", ""},
        {R"({"kind":"click","target":[1,2,3,4],"text":null})", "invalid type: null, expected a string"},
        {R"({"kind":"click","target":[1,2,3,4],"amount":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"kind":{"type":null},"target":[1,2,3,4]})", ""},
        {R"({"kind":"Click","target":[1,2,3,4]})",
         "unknown variant `Click`, expected one of `click`, `double_click`, `right_click`, `drag`, `scroll`, `type`"},
        {R"({"kind":{"type":1},"target":[1,2,3,4]})", "invalid type: integer `1`, expected unit"},
        {R"({"kind":{},"target":[1,2,3,4]})", "invalid value: map, expected map with a single key"},
        {R"({"kind":{"click":null,"drag":null},"target":[1,2,3,4]})",
         "invalid value: map, expected map with a single key"},
        {R"({"kind":5,"target":[1,2,3,4]})", "invalid type: integer `5`, expected string or map"},
        {R"({})", "missing field `kind`"},
        {R"({"kind":"click"})", "missing field `target`"},
        {R"(["click"])", "invalid length 1, expected struct Plan with 6 elements"},
        {R"([])", "invalid length 0, expected struct Plan with 6 elements"},
        {R"(["click",[1,2,3,4],null,"",0,"",7])", "invalid length 7, expected fewer elements in array"},
        {R"("click")", "invalid type: string \"click\", expected struct Plan"},
        // From a value the members come in key order: `amount` is met before `kind`.
        {R"({"kind":"Click","target":[1,2,3,4],"amount":1.5})",
         "invalid type: floating point `1.5`, expected i32"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<Plan>(c.json), c.error) << c.json;
    // From text an enumeration that is neither a string nor an object is a syntax fault.
    EXPECT_EQ(text_error<Plan>(R"({"kind":5,"target":[1,2,3,4]})"), "expected value at line 1 column 9");
    // An optional field's element must be there; a defaulted one may be left off.
    auto short_plan = read_text<Plan>(R"(["drag",[1,2,3,4]])");
    // Two elements are enough for Plan, as the remaining four have defaults. The Early case below
    // has a second field that is optional but not defaulted, so its one-element array is refused.
    ASSERT_TRUE(short_plan) << short_plan.error();
    EXPECT_EQ(text_error<Early>(R"([{"label":"a","box":[1,2,3,4]}])"),
              "invalid length 1, expected struct Early with 2 elements at line 1 column 32");
}

TEST(WireCodecRules, EverythingDefaultedHasNoLengthText) {
    // With a default for each field no array is too short, so even [] is accepted and no "expected
    // struct with N elements" message arises. Too long is still an error: Cue takes three
    // elements, and the fourth is refused.
    const Case cases[] = {
        {"{}", ""}, {"[]", ""}, {R"(["a"])", ""}, {R"({"instruction":"a","other":[1,{"x":null}]})", ""},
        {R"({"why":null})", "invalid type: null, expected a string"},
        {R"("a")", "invalid type: string \"a\", expected struct Cue"},
        {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_error<Cue>(c.json), c.error) << c.json;
    EXPECT_EQ(read_text<Cue>(R"(["a"])")->instruction, "a");
    // Column 14 is where "d" starts, so the text reader stops at the first surplus element.
    EXPECT_EQ(text_error<Cue>(R"(["a","b","c","d"])"), "trailing characters at line 1 column 14");
}

TEST(WireCodecRules, StringEscapingOnOutput) {
    struct Out {
        std::string text;
        std::string_view json;
    };
    const Out cases[] = {
        {"a\tb\x01", R"("a\tb\u0001")"},
        {"a/b", R"("a/b")"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\f\n\r\x1f\x7f", "\"\\b\\f\\n\\r\\u001f\x7f\""},
        {std::string("\0x", 2), R"("\u0000x")"},
        {"bad \xff\xc3 end", "\"bad \xef\xbf\xbd\xef\xbf\xbd end\""},
    };
    for (const auto& c : cases) {
        Follow f{c.text, ""};
        EXPECT_EQ(to_text(f), std::string(R"({"label":)") + std::string(c.json) + R"(,"query":""})");
        // The row with bad bytes is left out of the round trip, since replacement loses the
        // original bytes and the label could not compare equal.
        if (c.text.find('\xff') == std::string::npos) {
            auto back = read_text<Follow>(to_text(f));
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->label, c.text);
        }
    }
    // Reading decodes every escape, surrogate pairs included, and refuses lone surrogates.
    EXPECT_EQ(read_text<Follow>(R"({"label":"\u00e9\/\ud83d\ude00\"","query":""})")->label,
              "\xc3\xa9/\xf0\x9f\x98\x80\"");
    // A high surrogate must be followed at once by a second escape; here the closing quote comes
    // instead, at column 17.
    EXPECT_EQ(text_error<Follow>(R"({"label":"\ud83d","query":""})"),
              "unexpected end of hex escape at line 1 column 17");
    EXPECT_EQ(text_error<Follow>(R"({"label":"\ude00","query":""})"),
              "lone leading surrogate in hex escape at line 1 column 17");
    // An unescaped tab inside a string is refused, though the escaped form is fine.
    EXPECT_EQ(text_error<Follow>("{\"label\":\"a\tb\",\"query\":\"\"}"),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12");
    // Reading is stricter than writing: the writer replaces a bad byte, while the reader refuses
    // the text.
    EXPECT_EQ(text_error<Follow>("{\"label\":\"\xff\",\"query\":\"\"}"),
              "invalid unicode code point at line 1 column 11");
}

TEST(WireCodecRules, FloatRule) {
    struct F {
        double value;
        std::string_view text;
    };
    // Finite doubles are written with the shortest digits that read back to the same value, and
    // whole numbers keep ".0" so they remain floats. The form changes with size: 1e15 is spelled
    // out and 1e16 uses an exponent; 0.00001 is spelled out and 0.000001 becomes 1e-6. JSON has no
    // NaN or infinity, so these become null.
    const F cases[] = {
        {2.0, "2.0"},         {0.1, "0.1"},           {-1920.0, "-1920.0"},    {0.0, "0.0"},
        {-0.0, "-0.0"},       {100000.0, "100000.0"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},       {1.5e-7, "1.5e-7"},     {0.00001, "0.00001"},    {0.000001, "1e-6"},
        {3095.251422070535, "3095.251422070535"},     {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},   {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        Timing t{c.value, 0};
        const std::string text = to_text(t);
        EXPECT_EQ(text, "{\"model_s\":" + std::string(c.text) + ",\"total_s\":0.0}") << c.value;
        // Values written as null cannot return as the original number, so only finite ones make
        // the round trip.
        if (std::isfinite(c.value)) {
            auto back = read_text<Timing>(text);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(back->model_s, c.value) << text;
            // The equality above treats 0.0 and -0.0 as equal, so the sign has to be checked
            // separately.
            EXPECT_EQ(std::signbit(back->model_s), std::signbit(c.value)) << text;
        }
    }
    EXPECT_EQ(to_value(Timing{std::nan(""), 1}).dump(), R"({"model_s":null,"total_s":1.0})");
}

TEST(WireCodecRules, OptionalNoneIsWrittenAsNullInPlace) {
    Plan p;
    p.kind = Act::drag;
    // Text written directly from the record follows field order, and an empty `to` keeps its place
    // as null instead of being dropped.
    EXPECT_EQ(to_text(p),
              R"({"kind":"drag","target":[0.0,0.0,0.0,0.0],"to":null,"text":"","amount":0,"label":""})");
    // Whole coordinates gain ".0" because a box holds doubles, while amount is an integer and is
    // written without it.
    p.to = Box{1, 2, 3, 4};
    p.amount = -3;
    EXPECT_EQ(to_text(p),
              R"({"kind":"drag","target":[0.0,0.0,0.0,0.0],"to":[1.0,2.0,3.0,4.0],"text":"","amount":-3,"label":""})");
    // The value form holds the same members; written out, they are sorted.
    EXPECT_EQ(to_text(to_value(p)),
              R"({"amount":-3,"kind":"drag","label":"","target":[0.0,0.0,0.0,0.0],"text":"","to":[1.0,2.0,3.0,4.0]})");
}

TEST(WireCodecRules, NestingIsBoundedAt127Levels) {
    // Wraps `inner` in the given number of arrays, so its own brackets add to any that surround
    // the result.
    auto nested = [](int levels, std::string_view inner) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    // The record's own bracket counts as the first level.
    EXPECT_EQ(text_error<Cue>("[" + nested(125, "") + "]").substr(0, 36),
              "invalid type: sequence, expected a s");
    // Skipping an unknown field is bounded as well. The object is level 1, so 126 arrays inside
    // reach 127 and pass; 127 arrays reach 128 and fail at the bracket that goes over, column 5 +
    // 127 = 132.
    const std::string deep_skip = R"({"x":)" + nested(126, "") + "}";
    EXPECT_EQ(text_error<Cue>(deep_skip), "");
    const std::string too_deep = R"({"x":)" + nested(127, "") + "}";
    EXPECT_EQ(text_error<Cue>(too_deep), "recursion limit exceeded at line 1 column 132");
    EXPECT_TRUE(parse_value(nested(127, "1")));
    EXPECT_EQ(parse_value(nested(128, "1")).error(), "recursion limit exceeded at line 1 column 128");
    // Objects that are opened but not closed show that the bound is met before the missing ends
    // matter: 127 openings of five characters take 635 columns, and the next brace is at 636.
    const std::string objects = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += R"({"a":)";
        return s;
    }();
    EXPECT_EQ(parse_value(objects).error(), "recursion limit exceeded at line 1 column 636");
    // The error comes at the 128th bracket, so the rest of the million is not walked.
    EXPECT_EQ(parse_value(std::string(1'000'000, '[')).error(),
              "recursion limit exceeded at line 1 column 128");
    // A value parsed without a bound elsewhere is not copied into a record when too deep.
    // (Copying such a value would itself recurse, so it is moved into place.)
    Json wrapper = {{"kind", "click"}, {"target", {1, 2, 3, 4}}};
    // The JSON library's own parser sets no such bound, which is how a 5000-level value can come
    // to exist here.
    wrapper["lesson"] = Json::parse(nested(5000, ""));
    EXPECT_EQ(Args("ask", wrapper).optional<Json>("lesson").error(),
              "invalid args `lesson` for command `ask`: recursion limit exceeded");
    // Exactly 127 levels pass although the surrounding object adds one more: the bound counts the
    // levels of the argument itself.
    EXPECT_TRUE(Args("ask", Json{{"lesson", Json::parse(nested(127, ""))}}).optional<Json>("lesson"));
}

TEST(WireCodecRules, JsonValueFieldsKeepTheirValue) {
    // Covers what a parsed value keeps and changes: the last of the repeated keys wins, members
    // come out sorted, 1.0 stays a float, the largest unsigned 64-bit integer is exact, and -0 is
    // an integer and comes out as 0.
    auto v = parse_value(R"({"b":1,"a":[1.0,-0,18446744073709551615,"\u00e9"],"b":2,"c":{"z":null,"y":true}})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_text(*v), R"({"a":[1.0,0,18446744073709551615,"é"],"b":2,"c":{"y":true,"z":null}})");
    // Integers past 64 bits keep their digits, with the sign, rather than being rounded to a
    // double.
    auto big = parse_value(R"([18446744073709551616,-99999999999999999999])");
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(to_text(*big), "[18446744073709551616,-99999999999999999999]");
}

}  // namespace
}  // namespace kavri::wire
