// Each record family read and written in its exact shape.
#include <cmath>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "learning/records.hpp"
#include "recording/records.hpp"
#include "updates/records.hpp"
#include "wire/answer.hpp"
#include "wire/desktop.hpp"
#include "wire/frame.hpp"
#include "wire/overlay.hpp"

namespace kavri {
namespace {

using learning::Checked;
using learning::CheckStatus;
using learning::GroundRes;
using learning::TeachRes;
using wire::Json;
using wire::parse_value;
using wire::read_text;
using wire::read_value;
using wire::to_text;
using wire::to_value;

// The JSON is an owned string because many cases are built at run time by ground(), while the
// expected errors are literals, so a view of them stays valid for the whole test.
struct Case {
    std::string json;
    std::string_view error;  // empty: accepted
};

// Cuts an error at the first " at line". When that text is absent, find gives npos and substr
// returns the whole message, so an error without a position passes through unchanged.
std::string strip_position(std::string e) { return e.substr(0, e.find(" at line")); }

// Reads the record straight from text. The position is cut off so that one expected message can
// serve for this path and for value_error, whose reader errors carry no position. An empty result
// means the read succeeded.
template <class T>
std::string text_error(std::string_view json) {
    auto r = read_text<T>(json);
    return r ? std::string() : strip_position(r.error());
}
// Takes the other path: the text is first parsed to a Json value and the record is then read from
// that. The "parse: " prefix keeps a syntax fault from passing for a reader error in a comparison.
template <class T>
std::string value_error(std::string_view json) {
    auto v = parse_value(json);
    if (!v) return "parse: " + v.error();
    auto r = read_value<T>(*v);
    return r ? std::string() : r.error();
}

// The six keys a GroundRes cannot do without, as bare members with no braces so that ground() can
// append more. The columns expected in BareWordsAreCheckedWhole count through this text, which is
// 113 bytes long, so changing it shifts them.
const std::string kRequired =
    R"("found":true,"confidence":0.5,"note":"n","rejected":[],"model_size":[1280,720],"timing":{"model_s":1,"total_s":2})";

// Wraps the required members in braces and puts the extra ones last. The comma is added only when
// there is something to append, so ground("") is still valid JSON. A key repeated in the extra
// part is therefore the second of the two.
std::string ground(std::string_view extra) {
    return "{" + kRequired + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// The four keys given as null must read the same as absent ones, and the keys left out altogether
// must fall back to empty text, empty lists and false.
TEST(WireGroundResReader, RequiredKeysOnlyGiveDefaults) {
    // The unary plus turns both lambdas into plain function pointers of one type, which the braced
    // list needs before it can deduce its element type. The second lambda dereferences the parse
    // result at once, so its input must be valid JSON.
    for (auto read : {+[](std::string_view j) { return read_text<GroundRes>(j); },
                      +[](std::string_view j) { return read_value<GroundRes>(*parse_value(j)); }}) {
        auto g = read(ground(R"("highlight":null,"action":null,"cue":null,"exploration":null)"));
        ASSERT_TRUE(g) << g.error();
        EXPECT_FALSE(g->highlight || g->action || g->cue || g->exploration);
        EXPECT_TRUE(g->say.empty() && g->label.empty() && g->actions.empty() && g->also.empty());
        EXPECT_FALSE(g->next_step);
        EXPECT_EQ(g->model_size, (wire::PixelSize{1280, 720}));
        EXPECT_EQ(g->timing.total_s, 2.0);
    }
}

TEST(WireGroundResReader, FieldTypes) {
    // Having a default does not make a key nullable: "say" and "actions" may be left out, yet null
    // is refused for them. "action" takes any JSON value, and unknown keys are skipped however
    // deep their content. Where two required keys are missing, as with "note" and "timing", the
    // one that comes first in the record is named.
    const Case cases[] = {
        {ground(R"("say":null)"), "invalid type: null, expected a string"},
        {ground(R"("actions":null)"), "invalid type: null, expected a sequence"},
        {ground(R"("also":null)"), "invalid type: null, expected a sequence"},
        {ground(R"("next_step":null)"), "invalid type: null, expected a boolean"},
        {ground(R"("action":"click")"), ""},
        {ground(R"("action":7)"), ""},
        {ground(R"("unknown":{"deep":[1,{"x":[]}]})"), ""},
        {ground(R"("actions":[{"label":"a"}])"), "missing field `query`"},
        {ground(R"("actions":[{"label":"a","query":null}])"), "invalid type: null, expected a string"},
        {ground(R"("also":[["l",[1,2,3,4]],{"label":"m","box":[0,0,0,0],"colour":"red"}])"), ""},
        {ground(R"("cue":"x")"), "invalid type: string \"x\", expected struct Cue"},
        {ground(R"("cue":{"why":null})"), "invalid type: null, expected a string"},
        {ground(R"("exploration":{"what":"a"})"), "missing field `when`"},
        {ground(R"("exploration":["a","b"])"), "invalid length 2, expected struct Exploration with 3 elements"},
        {R"({"found":true,"confidence":"1","note":"","rejected":[],"model_size":[1,1],"timing":[1,2]})",
         "invalid type: string \"1\", expected f64"},
        {R"({"found":true,"confidence":1,"rejected":[],"model_size":[1,1]})", "missing field `note`"},
        {R"({"found":true,"confidence":1,"note":"","rejected":null,"model_size":[1,1],"timing":[1,2]})",
         "invalid type: null, expected a sequence"},
        {R"({"found":true,"confidence":1,"note":"","rejected":[],"model_size":[1,1]})", "missing field `timing`"},
        {"null", "invalid type: null, expected struct GroundRes"},
        {"7", "invalid type: integer `7`, expected struct GroundRes"},
    };
    // Both paths must give the same message for every row, so a row belongs in this table only if
    // its outcome does not depend on how the JSON was read.
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<GroundRes>(c.json), c.error) << c.json;
        EXPECT_EQ(value_error<GroundRes>(c.json), c.error) << c.json;
    }
    // Here the two paths differ. The text reader meets "found" twice and refuses it, whereas
    // parsing to a value first leaves one entry, so the record reader never sees the repeat.
    EXPECT_EQ(text_error<GroundRes>(ground(R"("found":false)")), "duplicate field `found`");
    EXPECT_EQ(value_error<GroundRes>(ground(R"("found":false)")), "");
    // The later entry wins: kRequired says true, the appended key says false, and false is what
    // comes out.
    EXPECT_EQ(read_value<GroundRes>(*parse_value(ground(R"("found":false)")))->found, false);
}

// A bare word is named as null or a boolean only when it is whole; anything else is a syntax
// fault at the first byte that differs, wherever the word stands.
TEST(WireGroundResReader, BareWordsAreCheckedWhole) {
    // Positions stay in these expected texts. For the ground() rows, the brace, the 113 required
    // bytes and the comma fill columns 1 to 115, and "say": takes 116 to 121, so its value starts
    // at 122. A whole null is reported there, at its first byte, while "nope" is reported at 123,
    // where 'o' stands in place of 'u'. Input that ends inside a word is reported one column past
    // its last byte, so "nul" gives column 4.
    const std::pair<std::string, std::string_view> cases[] = {
        {"nope", "expected ident at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 4"},
        {"  trap", "expected ident at line 1 column 5"},
        {"falsy", "expected ident at line 1 column 5"},
        {"null", "invalid type: null, expected struct GroundRes at line 1 column 1"},
        {" true\n", "invalid type: boolean `true`, expected struct GroundRes at line 1 column 2"},
        {"\nfalse", "invalid type: boolean `false`, expected struct GroundRes at line 2 column 1"},
        {ground(R"("say":nope)"), "expected ident at line 1 column 123"},
        {ground(R"("say":nil)"), "expected ident at line 1 column 123"},
        {ground(R"("next_step":tru)"), "expected ident at line 1 column 131"},
        {ground(R"("highlight":nul)"), "expected ident at line 1 column 131"},
        {ground(R"("unknown":[nah])"), "expected ident at line 1 column 128"},
        {ground(R"("say":null)"), "invalid type: null, expected a string at line 1 column 122"},
        {ground(R"("next_step":false)"), ""},
    };
    // The error is compared directly, not through text_error, because that would strip the line
    // and column under test.
    for (const auto& [json, error] : cases) {
        auto r = read_text<GroundRes>(json);
        EXPECT_EQ(r ? std::string() : r.error(), error) << json;
    }
    // Parsing to a value must report the same fault at the same place as reading a record from
    // text.
    EXPECT_EQ(parse_value("nope").error(), "expected ident at line 1 column 2");
}

TEST(WireGroundResReader, ModelSize) {
    // Zero is a legal size. A number written with a fraction is the wrong type even when it is
    // whole, as 1280.0 is, while an integer outside u32 has the right type but a bad value:
    // 4294967296 is one more than the largest u32.
    const Case cases[] = {
        {"[1280,720]", ""},
        {"[0,0]", ""},
        {"[1280]", "invalid length 1, expected a tuple of size 2"},
        {"[1280.0,720]", "invalid type: floating point `1280.0`, expected u32"},
        {"[-1,720]", "invalid value: integer `-1`, expected u32"},
        {"[4294967296,720]", "invalid value: integer `4294967296`, expected u32"},
        {"{}", "invalid type: map, expected a tuple of size 2"},
    };
    for (const auto& c : cases) {
        // The size is tested inside a wire::Early, which needs a highlight as well, so a valid one
        // comes first and any error must come from the size.
        const std::string json = R"({"highlight":{"label":"x","box":[1,2,3,4]},"model_size":)" + c.json + "}";
        EXPECT_EQ(value_error<wire::Early>(json), c.error) << json;
        EXPECT_EQ(text_error<wire::Early>(json), c.error) << json;
    }
    // An array that is too long is worded differently on each path. The text reader has its two
    // numbers and finds more characters where the array should close, while the value reader knows
    // the full length and can report 3.
    const std::string three = R"({"highlight":["x",[1,2,3,4]],"model_size":[1,2,3]})";
    EXPECT_EQ(text_error<wire::Early>(three), "trailing characters");
    EXPECT_EQ(value_error<wire::Early>(three), "invalid length 3, expected fewer elements in array");
    // The unknown "type" key is skipped, and a valid size does not make up for the missing
    // highlight.
    EXPECT_EQ(value_error<wire::Early>(R"({"type":"ring","model_size":[1,2]})"), "missing field `highlight`");
}

TEST(WireGroundResReader, ArrayForm) {
    // The fifteen fields by position, with no keys. "say" stands at index 3 and the model size at
    // index 9, and the checks below pick these out to show that the positions line up with the
    // fields.
    const std::string full =
        R"([true,null,0.5,"say","label",[],null,"note",[],[10,20],null,null,[],false,[1,2]])";
    auto g = read_text<GroundRes>(full);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->say, "say");
    EXPECT_EQ(g->model_size, (wire::PixelSize{10, 20}));
    EXPECT_EQ(value_error<GroundRes>(full), "");
    // The length reported for each short array: the first required or optional position missing.
    const std::string elements[] = {"true", "null", "0.5",  R"("s")", R"("l")", "[]",   "null",  R"("n")",
                                    "[]",   "[1,1]", "null", "null", "[]",    "false", "[1,2]", "0"};
    // Indexed by the number of elements given. Positions 3 to 6 and 10 to 13 have defaults and are
    // passed over, so an array of 4 elements is reported as length 7, where the note is missing.
    // Position 1, the highlight, counts as missing here although the keyed form may leave it out.
    const int reported[] = {0, 1, 2, 7, 7, 7, 7, 7, 8, 9, 14, 14, 14, 14, 14};
    // Grows the array one element at a time, from empty to one too many. The sixteenth element, a
    // plain 0, is used only by the last round.
    for (int n = 0; n <= 16; ++n) {
        std::string json = "[";
        for (int i = 0; i < n; ++i) json += (i ? "," : "") + elements[i];
        json += "]";
        // The table of reported lengths has fifteen entries, so it may be indexed only while the
        // array is short.
        if (n < 15) {
            const std::string e = "invalid length " + std::to_string(reported[n]) +
                                  ", expected struct GroundRes with 15 elements";
            EXPECT_EQ(text_error<GroundRes>(json), e) << json;
            EXPECT_EQ(value_error<GroundRes>(json), e) << json;
        } else if (n == 15) {
            EXPECT_EQ(text_error<GroundRes>(json), "") << json;
        } else {
            // At sixteen elements the two paths part again: the text reader stops after the
            // fifteenth, while the value reader can name the real length.
            EXPECT_EQ(text_error<GroundRes>(json), "trailing characters");
            EXPECT_EQ(value_error<GroundRes>(json), "invalid length 16, expected fewer elements in array");
        }
    }
}

TEST(WireGroundResReader, BodyEnds) {
    // White space after the closing brace is allowed. Anything else there is refused, be it a
    // stray comma or a second complete object.
    EXPECT_TRUE(read_text<GroundRes>(ground("") + "\n  "));
    EXPECT_EQ(text_error<GroundRes>(ground("") + "{}"), "trailing characters");
    EXPECT_EQ(text_error<GroundRes>(ground("") + ","), "trailing characters");
    EXPECT_EQ(text_error<GroundRes>(""), "EOF while parsing a value");
}

// The seven keys a TeachRes needs, again without braces. The timing is in array form here, so
// these tests also cover a nested record given by position.
const std::string kTeachRequired =
    R"("step_count":5,"current_step":2,"say":"s","highlights":[],"lesson_complete":false,"model_size":[1280,720],"timing":[1.25,2])";

TEST(WireTeachResReader, DefaultsAndArrayLengths) {
    auto t = read_text<TeachRes>("{" + kTeachRequired + "}");
    ASSERT_TRUE(t) << t.error();
    // A missing progress reads as a JSON null rather than as an absent optional, so the test asks
    // is_null() here and uses a plain truth test for the optionals below.
    EXPECT_TRUE(t->progress.is_null());
    EXPECT_EQ(t->done_count, 0u);
    EXPECT_FALSE(t->action || t->lesson_step || t->cue);
    // The optional keys come before the required ones here, so the reader must not depend on the
    // order of keys.
    auto p = read_text<TeachRes>(R"({"progress":{"b":1,"a":2},"action":3,"found":true,"note":"x",)" + kTeachRequired + "}");
    ASSERT_TRUE(p) << p.error();
    // Progress is kept as free JSON, and its keys come back sorted: "b" was given first but "a" is
    // written first.
    EXPECT_EQ(to_text(p->progress), R"({"a":2,"b":1})");
    EXPECT_EQ(*p->action, Json(3));
    EXPECT_EQ(text_error<TeachRes>(R"({"step_count":1})"), "missing field `current_step`");
    const std::string elements[] = {"null", "0",  "[]", "null", "5",    "2",     "false", R"("")",
                                    R"("s")", "[]", R"("")", "null", "false", "[1,1]", "null", "[1,2]"};
    // The required positions are 4, 5, 8, 9, 12, 13 and 15, and each entry is the first of these
    // not yet filled. Six elements fill positions 0 to 5, and since 6 and 7 have defaults, the
    // length reported is 8.
    const int reported[] = {4, 4, 4, 4, 4, 5, 8, 8, 8, 9, 12, 12, 12, 13, 15, 15};
    for (int n = 0; n <= 17; ++n) {
        std::string json = "[";
        // The element table holds sixteen entries, so the seventeenth element is supplied here
        // instead of being read past its end.
        for (int i = 0; i < n; ++i) json += (i ? "," : "") + (i < 16 ? elements[i] : std::string("0"));
        json += "]";
        if (n < 16) {
            EXPECT_EQ(text_error<TeachRes>(json), "invalid length " + std::to_string(reported[n]) +
                                                      ", expected struct TeachRes with 16 elements")
                << json;
        } else {
            EXPECT_EQ(text_error<TeachRes>(json), n == 16 ? "" : "trailing characters") << json;
        }
    }
}

TEST(WireCheckedReader, StatusAndShapes) {
    auto c = read_text<Checked>(R"({"status":"confirmed","feedback":"f","model_size":[1,1],"say":"x"})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->status, CheckStatus::confirmed);
    EXPECT_TRUE(c->evidence.empty() && !c->highlight);
    // A status is either a bare name, matched with its case, or an object whose single key is the
    // name and whose value is null. In array form the two texts at positions 2 and 3 have
    // defaults, so two elements are reported as length 4. The highlight at position 4 must then be
    // present, if only as null, though the keyed form may omit it.
    const Case cases[] = {
        {R"({"status":{"not_yet":null},"feedback":"f","model_size":[1,1]})", ""},
        {R"({"status":"Not_yet","feedback":"f","model_size":[1,1]})",
         "unknown variant `Not_yet`, expected one of `confirmed`, `not_yet`, `uncertain`"},
        {R"({"status":"maybe","feedback":"f","model_size":[1,1]})",
         "unknown variant `maybe`, expected one of `confirmed`, `not_yet`, `uncertain`"},
        {R"({"status":null,"feedback":"f","model_size":[1,1]})", "expected value"},
        {R"({"status":{"not_yet":1},"feedback":"f","model_size":[1,1]})", "invalid type: integer `1`, expected unit"},
        {R"({"status":{"not_yet":null,"x":null},"feedback":"f","model_size":[1,1]})",
         "invalid value: map, expected map with a single key"},
        {R"({"feedback":"f"})", "missing field `status`"},
        {R"(["confirmed"])", "invalid length 1, expected struct Checked with 6 elements"},
        {R"(["confirmed","f"])", "invalid length 4, expected struct Checked with 6 elements"},
        {R"(["confirmed","f","","",null])", "invalid length 5, expected struct Checked with 6 elements"},
        {R"(["confirmed","f","","",null,[1,1]])", ""},
        {R"(["confirmed","f","","",null,[1,1],0])", "trailing characters"},
    };
    for (const auto& k : cases) EXPECT_EQ(text_error<Checked>(k.json), k.error) << k.json;
    // The context id is 2 to the power 32, which does not fit in 32 bits, so a narrowed field
    // would show up as a wrong number. The quotes and the line break check escaping.
    learning::CheckResult r{CheckStatus::not_yet, "say \"hi\"", "line\nbreak", "", 4294967296u};
    EXPECT_EQ(to_text(r),
              R"({"status":"not_yet","feedback":"say \"hi\"","evidence":"line\nbreak","next_hint":"","context_id":4294967296})");
}

TEST(WireAnswerWriter, BytesAndValueForms) {
    // A failed answer still writes every field: absent optionals become null and empty texts and
    // lists stay, so the set of keys does not vary with the outcome.
    wire::Answer failed;
    failed.say = "Kavri returned an incomplete answer. Try again.";
    EXPECT_EQ(to_text(failed),
              R"({"ok":false,"say":"Kavri returned an incomplete answer. Try again.","detail":"","label":"","actions":[],"action":null,"verify":"","step":null,"total":null,"done":0,"complete":false,"context_id":null,"cue":null,"exploration":null,"lesson_step":null,"next_step":false})");
    // Going through a Json value sorts the keys, while writing the record directly keeps its own
    // order, with "ok" first. The content is the same, but the two byte strings are not
    // interchangeable in a comparison.
    EXPECT_EQ(to_text(to_value(failed)),
              R"({"action":null,"actions":[],"complete":false,"context_id":null,"cue":null,"detail":"","done":0,"exploration":null,"label":"","lesson_step":null,"next_step":false,"ok":false,"say":"Kavri returned an incomplete answer. Try again.","step":null,"total":null,"verify":""})");
    wire::Answer step;
    step.ok = true;
    step.step = 2;
    step.total = 5;
    step.context_id = 4294967296u;
    // The target is given before the kind on purpose: the action is stored as free JSON, so it is
    // written with sorted keys even in the direct form, as the check on the bytes shows.
    step.action = *parse_value(R"({"target":[1,2,3,4],"kind":"click"})");
    step.cue = wire::Cue{"do", "because", "see"};
    step.exploration = wire::Exploration{"a", "b", "c"};
    step.actions = {{"More", "tell me more"}};
    const std::string bytes = to_text(step);
    EXPECT_NE(bytes.find(R"("step":2,"total":5)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("context_id":4294967296)"), std::string::npos);
    EXPECT_NE(bytes.find(R"("action":{"kind":"click","target":[1,2,3,4]})"), std::string::npos);
    EXPECT_NE(bytes.find(R"("cue":{"instruction":"do","why":"because","expected":"see"})"), std::string::npos);
    EXPECT_NE(bytes.find(R"("actions":[{"label":"More","query":"tell me more"}])"), std::string::npos);
    // Once the answer is nested in a payload it has been through to_value, so sorting applies at
    // each level: "answer" precedes "request_id" although it was added second, and the cue starts
    // with "expected" instead of "instruction".
    const Json payload = {{"request_id", 3}, {"answer", to_value(step)}};
    const std::string event = to_text(payload);
    EXPECT_EQ(event.substr(0, 11), R"({"answer":{)");
    EXPECT_NE(event.find(R"("cue":{"expected":"see","instruction":"do","why":"because"})"), std::string::npos);
    EXPECT_NE(event.find(R"("exploration":{"try_this":"c","what":"a","when":"b"})"), std::string::npos);
    EXPECT_TRUE(event.ends_with(R"(},"request_id":3})")) << event;
}

TEST(WireRequestBodies, FrameAndBodies) {
    // Pixel sizes are integers and are written without a point. The screen measures are floating
    // point and keep ".0" even when whole, including the menu bar height given here as a plain 0.
    wire::Frame frame{{2560, 1440}, {0, 0}, {2560, 1440}, 0};
    EXPECT_EQ(to_text(frame),
              R"({"image_size":[2560,1440],"screen_origin":[0.0,0.0],"screen_size":[2560.0,1440.0],"menu_bar_pt":0.0})");
    EXPECT_EQ(to_text(to_value(frame)),
              R"({"image_size":[2560,1440],"menu_bar_pt":0.0,"screen_origin":[0.0,0.0],"screen_size":[2560.0,1440.0]})");
    frame.screen_origin = {-1920, 0};
    EXPECT_NE(to_text(frame).find(R"("screen_origin":[-1920.0,0.0])"), std::string::npos);
    // With no lesson set, the key is left out entirely instead of being written as null, so the
    // body must end right after the empty history. The 13 bytes compared are exactly that ending.
    learning::GroundReq q{"QUJD", "where?", "the frontmost application", frame, {}, std::nullopt};
    const std::string body = to_text(q);
    EXPECT_EQ(body.substr(body.size() - 13), R"("history":[]})");
    q.lesson = *parse_value(R"({"title":"t","index":0})");
    q.history = {{"q", true, "r"}};
    EXPECT_NE(to_text(q).find(R"("history":[{"target":"q","found":true,"result":"r"}],"lesson":{"index":0,"title":"t"}})"),
              std::string::npos);
    // Null progress and an absent "at" are treated differently: progress is written as null, while
    // "at" is dropped. The two closing braces checked below are those of the frame and the body,
    // with nothing between them.
    learning::TeachReq t{"QUJD", "c1", nullptr, frame, std::nullopt};
    const std::string teach = to_text(t);
    EXPECT_NE(teach.find(R"("course_id":"c1","progress":null,"frame":{)"), std::string::npos);
    EXPECT_EQ(teach.back(), '}');
    EXPECT_TRUE(teach.ends_with(R"("menu_bar_pt":0.0}})")) << teach;
    // Once set, "at" becomes the last member, after the frame, and the last eight bytes hold all
    // of it.
    t.at = 3;
    EXPECT_EQ(to_text(t).substr(to_text(t).size() - 8), R"(,"at":3})");
}

TEST(WireOverlayPayloads, Shapes) {
    EXPECT_EQ(to_text(wire::Ring{850, 500, 220, 80, "overlay works"}),
              R"({"x":850.0,"y":500.0,"w":220.0,"h":80.0,"label":"overlay works"})");
    // JSON has no form for NaN, so it is written as null and the text stays parseable.
    EXPECT_EQ(to_text(wire::Ring{1, 2, std::nan(""), 4, ""}), R"({"x":1.0,"y":2.0,"w":null,"h":4.0,"label":""})");
    wire::Coach coach{{0, 0, 1, 1, "a"}, "i", "w", "e", {}};
    EXPECT_EQ(to_text(coach).substr(to_text(coach).size() - 10), R"("also":[]})");
    EXPECT_EQ(to_text(std::vector<wire::Ring>{}), "[]");
    // Unlike the optional request fields above, an absent end point is written as null, so "to" is
    // present for a click as well as for a drag. Travel and amount are integers and carry no ".0".
    wire::Gesture click{wire::Act::click, {3, 4}, std::nullopt, 620, true, 0};
    EXPECT_EQ(to_text(click),
              R"({"kind":"click","from":{"x":3.0,"y":4.0},"to":null,"travel":620,"preview":true,"amount":0})");
    wire::Gesture drag{wire::Act::drag, {3, 4}, wire::Point{5, 6}, 620, true, -3};
    EXPECT_EQ(to_text(drag),
              R"({"kind":"drag","from":{"x":3.0,"y":4.0},"to":{"x":5.0,"y":6.0},"travel":620,"preview":true,"amount":-3})");
    // This record holds its kind as text, not as an Act, so the name has to be looked up first. It
    // has no preview or amount to write.
    wire::LiveGesture live{std::string(wire::name_of(wire::Act::double_click)), {1, 2}, std::nullopt, 620};
    EXPECT_EQ(to_text(live), R"({"kind":"double_click","from":{"x":1.0,"y":2.0},"to":null,"travel":620})");
}

TEST(WireOtherResults, Shapes) {
    EXPECT_EQ(to_text(wire::CapturePermission{true, false}), R"({"granted":true,"asked":false})");
    EXPECT_EQ(to_text(updates::UpdateInfo{"1.4.17", std::nullopt, ""}),
              R"({"current":"1.4.17","available":null,"notes":""})");
    EXPECT_EQ(to_text(updates::DownloadProgress{1024, std::nullopt}), R"({"downloaded":1024,"total":null})");
    EXPECT_EQ(to_text(updates::DownloadProgress{1024, 4096}), R"({"downloaded":1024,"total":4096})");
    // The kind and id stay nested under "target" and do not mix with the other fields. The
    // multiplication sign is written as it is, not as an escape.
    const std::vector<wire::TargetInfo> targets = {
        {{wire::TargetKind::display, 0}, "Display 1", "2560 × 1440", {0, 0, 2560, 1440}, true},
        {{wire::TargetKind::window, 77}, "Editor", "", {10, 20, 300, 200}, false},
    };
    EXPECT_EQ(to_text(targets),
              R"([{"target":{"kind":"display","id":0},"name":"Display 1","detail":"2560 × 1440","bounds":{"x":0.0,"y":0.0,"w":2560.0,"h":1440.0},"primary":true},)"
              R"({"target":{"kind":"window","id":77},"name":"Editor","detail":"","bounds":{"x":10.0,"y":20.0,"w":300.0,"h":200.0},"primary":false}])");
    const wire::SourceInfo source{"display:0", "display", "Display 1", "", {0, 0, 1, 1}, 1, true};
    EXPECT_EQ(to_text(source),
              R"({"id":"display:0","kind":"display","name":"Display 1","detail":"","bounds":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"display":1,"primary":true})");
    // An enum on its own is written as a quoted JSON string, a complete value in itself.
    EXPECT_EQ(to_text(recording::RecordingPhase::stopping), R"("stopping")");
    EXPECT_EQ(to_text(recording::StopReason::cancelled), R"("cancelled")");
    // An empty optional at the top level also has a text form, a bare null.
    EXPECT_EQ(to_text(std::optional<recording::Take>{}), "null");
    EXPECT_EQ(to_text(recording::Take{"/tmp/a b.webm", 10, std::nan(""), false, true, "Take 1"}),
              R"({"path":"/tmp/a b.webm","bytes":10,"seconds":null,"audio":false,"salvaged":true,"label":"Take 1"})");
}

TEST(WireRoundTrips, ReadRecordsWriteBackTheSameValues) {
    // Records that are both read and written come back unchanged through text and value.
    const wire::Highlight h{"a \"b\"\n", {1.5, -2, 3e-7, 1e300}};
    EXPECT_EQ(*read_text<wire::Highlight>(to_text(h)), h);
    EXPECT_EQ(*read_value<wire::Highlight>(to_value(h)), h);
    const wire::Plan p{wire::Act::scroll, {0.1, 0.2, 0.3, 0.4}, wire::Box{1, 2, 3, 4}, "t\u00e9", -7, "L"};
    EXPECT_EQ(*read_text<wire::Plan>(to_text(p)), p);
    // Takes the longest way round: record to value, value to text, and back through both. The keys
    // are sorted on the way, so the reader must find them by name.
    EXPECT_EQ(*read_value<wire::Plan>(*parse_value(to_text(to_value(p)))), p);
    const wire::Target t{wire::TargetKind::window, 4294967295u};
    EXPECT_EQ(*read_value<wire::Target>(*parse_value(to_text(t))), t);
    // The control character has to be escaped to be legal inside a JSON string, and it must come
    // back as the same single byte.
    const wire::Turn turn{"\x01q", false, "/"};
    EXPECT_EQ(*read_text<wire::Turn>(to_text(turn)), turn);
    const wire::Early e{{"x", {1, 2, 3, 4}}, {640, 480}};
    EXPECT_EQ(*read_value<wire::Early>(to_value(e)), e);
    const wire::Cue cue{"", "why", ""};
    // Empty texts are written out, not dropped, so the reader gets all three keys back.
    EXPECT_EQ(to_text(cue), R"({"instruction":"","why":"why","expected":""})");
    EXPECT_EQ(*read_text<wire::Cue>(to_text(cue)), cue);
}

}  // namespace
}  // namespace kavri

#include "wire/text.hpp"

namespace kavri {
namespace {

TEST(WireTextRules, BlankAndFirstCharacters) {
    EXPECT_TRUE(wire::is_blank(""));
    // Blank covers Unicode white space as well as ASCII: the list includes a no-break space, an em
    // space and an ideographic space, so a test of single bytes would not be enough.
    EXPECT_TRUE(wire::is_blank(" \t\r\n\u00a0\u2003\u3000"));
    EXPECT_FALSE(wire::is_blank(" . "));
    EXPECT_FALSE(wire::is_blank("\u200b"));  // zero-width space is not white space
    // The limit counts characters, not bytes. Two characters here are three bytes, and the single
    // one on the next line is four, so cutting by bytes would split a sequence and leave invalid
    // UTF-8.
    EXPECT_EQ(wire::first_chars("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(wire::first_chars("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(wire::first_chars("ab", 240), "ab");
    using learning::CheckStatus;
    // A definite status stands only if both texts hold something. A blank one on either side turns
    // it to uncertain, whether the status was confirmed or not_yet, and white space alone counts
    // as blank.
    EXPECT_EQ(learning::reported_status(CheckStatus::confirmed, "a dialog", "  \n"), CheckStatus::uncertain);
    EXPECT_EQ(learning::reported_status(CheckStatus::not_yet, "", "seen"), CheckStatus::uncertain);
    EXPECT_EQ(learning::reported_status(CheckStatus::not_yet, "a dialog", "x"), CheckStatus::not_yet);
}

}  // namespace
}  // namespace kavri
