// The stand-in's built-in coaching answers read as the program's records.
#include <gtest/gtest.h>

#include "fakes/auth_harness.hpp"
#include "learning/answer_stream.hpp"
#include "learning/backend_json.hpp"
#include "learning/courses.hpp"
#include "learning/ground_stream.hpp"
#include "learning/records.hpp"
#include "learning/teach.hpp"

namespace {

namespace learning = kavri::learning;

// Adds nothing to the harness; the separate type only gives these tests their own suite name.
class StandinCoaching : public kavri::testing::AuthHarness {};

TEST_F(StandinCoaching, EveryBuiltInAnswerReads) {
    sign_in_with(session(3600));
    int rings = 0;
    std::vector<std::string> says;
    learning::AnswerStream reader({[&](const std::string& t) { says.push_back(t); }, [&](const kavri::wire::Early&) { ++rings; }});
    auto sent = run(learning::ground_stream(auth(), "{}", [&](std::string_view piece) { return reader.feed(piece); }));
    ASSERT_TRUE(sent);
    // The assertion before this only shows that a value came back; this one looks at the value
    // itself.
    EXPECT_FALSE(*sent);
    auto result = reader.finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->highlight);
    // Both counts are taken after finish, so they cover callbacks from the whole answer, not just
    // from its first piece.
    EXPECT_EQ(rings, 1);
    EXPECT_EQ(says.size(), 2U);

    EXPECT_TRUE(run(learning::post_teach(auth(), "{}")));
    EXPECT_TRUE(run(learning::post_backend_json<learning::Checked>(auth(), "/check-attempt", "{}", {})));
    EXPECT_TRUE(run(learning::post_backend_json<learning::GroundRes>(auth(), "/explore", "{}", {})));
    auto card = run(learning::course_card(auth(), "c-1"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->id, "c-1");
    auto outline = run(learning::course_outline(auth(), "c-1"));
    ASSERT_TRUE(outline);
    // Checks the size as well, since an outline that read as empty would still pass the assertion
    // above.
    EXPECT_EQ(outline->size(), 2U);
}

}  // namespace
