#include "learning/courses.hpp"

#include <gtest/gtest.h>

#include "fakes/auth_harness.hpp"
#include "wire/codec.hpp"

namespace {

using kavri::standin::Answer;
using kavri::wire::Json;
namespace learning = kavri::learning;

// Runs the coroutines to their end and turns results into text, so one comparison covers keys,
// order and values. Errors pass through unchanged.
class Courses : public kavri::testing::AuthHarness {
protected:
    std::expected<std::string, std::string> card(std::string id) {
        auto out = run(learning::course_card(auth(), std::move(id)));
        if (!out) return std::unexpected(out.error());
        return kavri::wire::to_text(*out);
    }
    std::expected<std::string, std::string> outline(std::string id) {
        auto out = run(learning::course_outline(auth(), std::move(id)));
        if (!out) return std::unexpected(out.error());
        std::string text;
        kavri::wire::append_value(text, *out);
        return text;
    }
};

TEST_F(Courses, IdsOtherThanAsciiLettersDigitsAndHyphensAreRefusedBeforeAnyRequest) {
    // Signed in first, so that a refusal can come only from the id and not from a missing session.
    sign_in_with(session(3600));
    for (const char* bad : {"", "a_b", "a b", "a/b", "..", "a.b", "café", "a%2Fb", "a?x", "a\n"}) {
        EXPECT_EQ(card(bad), std::unexpected(std::string("not a course id"))) << bad;
        EXPECT_EQ(outline(bad), std::unexpected(std::string("not a course id"))) << bad;
    }
    EXPECT_EQ(standin.count("GET", "/courses"), 0U);
    for (const char* good : {"-", "Abc-123", "x"}) EXPECT_TRUE(learning::valid_course_id(good)) << good;
}

TEST_F(Courses, CardAndOutlineReadTheCourseDocument) {
    sign_in_with(session(3600));
    // The unknown key "x" is dropped, and a "do" that is an array passes through as it is. The
    // entry that is no object keeps its place: it gets index 2 with nulls and counts in the total
    // of 3.
    const Json doc = {{"steps",
                       {{{"title", "Open"}, {"do", "Click File"}, {"done_when", "Menu shows"}, {"x", 1}},
                        {{"title", "Pick"}, {"do", {"a", "b"}}},
                        "not an object"}}};
    standin.script("GET", "/courses/c-1",
                   Answer::json(200, {{"course", {{"id", "c-1"}, {"title", "T"}, {"app", "Writer"}, {"step_count", 3}}},
                                      {"doc", doc}}));
    // A missing goal or description becomes an empty text. The step count is the service's own
    // field, not a count of the document's steps.
    EXPECT_EQ(card("c-1"), R"({"id":"c-1","title":"T","app":"Writer","goal":"","description":"","step_count":3})");
    EXPECT_EQ(outline("c-1"),
              R"([{"expected_result":"Menu shows","index":0,"instruction":"Click File","title":"Open","total":3},)"
              R"({"expected_result":null,"index":1,"instruction":["a","b"],"title":"Pick","total":3},)"
              R"({"expected_result":null,"index":2,"instruction":null,"title":null,"total":3}])");
    const auto sent = standin.requests("GET", "/courses/c-1");
    // The card and the outline each make their own request; nothing is kept from the first answer
    // for the second.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer old-access");
}

TEST_F(Courses, OutlineOfDocumentsWithoutAStepsArrayIsEmpty) {
    sign_in_with(session(3600));
    // These answers have no "course" at all, which the outline does not need. A "doc" that is
    // present but null still gives an empty outline.
    for (const Json& doc : {Json::object(), Json{{"steps", nullptr}}, Json{{"steps", Json::object()}}, Json("text"), Json(nullptr)}) {
        standin.script("GET", "/courses/c", Answer::json(200, {{"doc", doc}}));
        EXPECT_EQ(outline("c"), "[]") << doc;
    }
}

TEST_F(Courses, FailuresAreTheServiceSentences) {
    const std::string incomplete = "Kavri returned an incomplete answer. Try again.";
    // Must come before the sign-in below. With no session both calls fail with the sign-in
    // sentence.
    EXPECT_EQ(card("c"), std::unexpected(std::string("Sign in to use Kavri.")));
    EXPECT_EQ(outline("c"), std::unexpected(std::string("Sign in to use Kavri.")));
    sign_in_with(session(3600));
    struct Case {
        Answer answer;
        std::string want;
    };
    // The third answer has an id and a title but no app or step count, which makes it incomplete,
    // unlike a missing goal. The detail of a 404 is passed on, while that of a 500 is replaced by
    // a sentence with the status.
    const Case cases[] = {
        {Answer::json(200, Json::object()), incomplete},
        {Answer::text(200, "not json"), incomplete},
        {Answer::json(200, {{"course", {{"id", "c"}, {"title", "T"}}}, {"doc", 1}}), incomplete},
        {Answer::json(404, {{"detail", "That course is gone."}}), "That course is gone."},
        {Answer::json(500, {{"detail", "boom"}}), "The Kavri service could not do that (500)."},
    };
    for (const auto& c : cases) {
        standin.script("GET", "/courses/c", c.answer);
        EXPECT_EQ(card("c"), std::unexpected(c.want)) << c.answer.body;
    }
    // An absent "doc" is an incomplete answer, in contrast to the null one that reads as an empty
    // outline.
    standin.script("GET", "/courses/c", Answer::json(200, Json::object()));
    EXPECT_EQ(outline("c"), std::unexpected(incomplete));
}

}  // namespace
