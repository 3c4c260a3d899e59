/*
 * Exercises the session functions that act on a shared, lock-guarded Session. Callers pass a
 * context id, which is accepted only while it equals the session's generation and the bar is open.
 * Each reset_interaction raises the generation and empties the observation, so ids handed out
 * earlier stop working. Within one generation the data builds up in order: a highlight is stored,
 * a plan adds guidance to it, and clearing the plan removes part of both. A poisoned lock makes
 * these functions return an error instead.
 */
#include "core/session.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using kavri::Session;
using kavri::SessionState;

constexpr const char* kExpired = "That screen observation has expired. Ask again before acting.";

const nlohmann::json kClickAction = {{"kind", "click"}, {"target", {1, 2, 3, 4}}, {"label", "Save"}};

// The reset takes a fresh state from generation 0 to 1, which is why the tests that call this once
// use 1 as their context id.
void open_bar(SessionState& state) {
    (void)state.with([](Session& s) {
        s.reset_interaction();
        s.bar_open = true;
    });
}

std::uint64_t generation(SessionState& state) {
    return *state.with([](Session& s) { return s.generation; });
}

// Throws while the lock is held, which is what poisons the state, and swallows the exception so
// that the test can go on.
void poison(SessionState& state) {
    try {
        (void)state.with([](Session&) -> int { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
}

TEST(Session, ContextIdsExpireWithEveryStep) {
    SessionState state;
    // A fresh process: the bar is closed, so even the current generation 0 is refused.
    EXPECT_EQ(kavri::session_snapshot(state, 0).error(), kExpired);

    open_bar(state);
    EXPECT_EQ(generation(state), 1U);
    (void)state.with([](Session& s) {  // dismiss
        s.reset_interaction();
        s.bar_open = false;
    });
    EXPECT_EQ(generation(state), 2U);
    open_bar(state);
    const auto question = *state.with([](Session& s) { return s.reset_interaction(); });
    // The generation counts resets: open gives 1, dismiss 2, open again 3, and the question 4.
    EXPECT_EQ(question, 4U);

    struct Case {
        std::uint64_t context_id;
        bool bar_open;
        bool ok;
    };
    // With the generation at 4, both an older id (3) and one not yet reached (5) are refused, and
    // the right id is refused as well while the bar is closed.
    const Case cases[] = {{4, true, true}, {3, true, false}, {5, true, false}, {4, false, false}};
    for (const auto& c : cases) {
        (void)state.with([&](Session& s) { s.bar_open = c.bar_open; });
        EXPECT_EQ(kavri::session_snapshot(state, c.context_id).has_value(), c.ok)
            << c.context_id << " bar_open=" << c.bar_open;
        const auto stored = kavri::session_set_highlight(state, c.context_id, {1, 2, 3, 4, "Save"}, {10, 20},
                                                         {11, 22, 3, 4});
        EXPECT_EQ(stored.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(stored.error(), kExpired);
            (void)state.with([](Session& s) { EXPECT_FALSE(s.observation.highlight) << "a refusal changes nothing"; });
        }
        (void)state.with([](Session& s) { s.observation = {}; });
    }
}

TEST(Session, PoisonedLockRefusesEveryAccessor) {
    SessionState state;
    open_bar(state);
    poison(state);
    // Id 1 is current and the bar is open, so the poisoned lock is the only reason left for a
    // refusal.
    EXPECT_EQ(kavri::session_snapshot(state, 1).error(), "state poisoned");
    EXPECT_EQ(kavri::session_set_highlight(state, 1, {}, {}, {}).error(), "state poisoned");
    EXPECT_EQ(kavri::session_set_plan(state, 1, {}, "say", "", {}).error(), "state poisoned");
    EXPECT_EQ(kavri::session_clear_plan(state, 1).error(), "state poisoned");
}

TEST(Session, SetPlanFillsTheCueAndReadsTheAction) {
    SessionState state;
    open_bar(state);
    // The label stored here is where the guidance later gets its `target_label`; session_set_plan
    // is not passed one apart from the action.
    ASSERT_TRUE(kavri::session_set_highlight(state, 1, {1, 2, 3, 4, "Save"}, {}, {}));

    const std::string long_answer = std::string(299, 'a') + "é";  // 300 characters, 301 bytes
    // With no cue given, the instruction is taken from the answer text, cut to its first 240
    // characters, and the expected result from the text after it.
    auto cue = kavri::session_set_plan(state, 1, std::nullopt, long_answer, "The file is saved.",
                                       kClickAction);
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->instruction, std::string(240, 'a'));
    EXPECT_EQ(cue->expected, "The file is saved.");
    auto seen = kavri::session_snapshot(state, 1);
    ASSERT_TRUE(seen && seen->guidance);
    EXPECT_EQ(seen->guidance->target_label, "Save");
    ASSERT_TRUE(seen->guidance->plan);
    EXPECT_EQ(seen->guidance->plan->target, (kavri::wire::Box{1, 2, 3, 4}));

    // Blank means Unicode white space too; a given text is kept; an unreadable action is no plan.
    struct Case {
        kavri::Cue given;
        nlohmann::json action;
        kavri::Cue effective;
        bool has_plan;
    };
    // In the first row the blank instruction becomes "short" and the blank expected text becomes
    // "fallback". An empty middle field stays empty in the later rows, as it has no fallback. An
    // action may also be an array, with the kind first and the target second.
    const Case cases[] = {
        {{"\u00a0 \t\u3000", "why", "\u2003"}, "click", {"short", "why", "fallback"}, false},
        {{"Press Save", "", "Saved"}, nlohmann::json::array({"click", {1, 2, 3, 4}}), {"Press Save", "", "Saved"},
         true},
        {{"x", "", "y"}, nlohmann::json{{"kind", "click"}}, {"x", "", "y"}, false},  // no target
        {{"x", "", "y"}, nlohmann::json{{"kind", "hover"}, {"target", {1, 2, 3, 4}}}, {"x", "", "y"}, false},
        {{"x", "", "y"}, 7, {"x", "", "y"}, false},
        {{"x", "", "y"}, nullptr, {"x", "", "y"}, false},
    };
    for (const auto& c : cases) {
        auto effective = kavri::session_set_plan(state, 1, c.given, "short", "fallback", c.action);
        ASSERT_TRUE(effective);
        EXPECT_EQ(*effective, c.effective) << c.action.dump();
        // The rows share one state, so the order matters: the second row stores a plan, and the
        // third must remove it, not merely fail to add one.
        EXPECT_EQ(kavri::session_snapshot(state, 1)->guidance->plan.has_value(), c.has_plan) << c.action.dump();
    }
}

TEST(Session, ClearPlanKeepsTheCueAndAlwaysDropsTheHighlight) {
    SessionState state;
    open_bar(state);
    ASSERT_TRUE(kavri::session_set_highlight(state, 1, {1, 2, 3, 4, "Save"}, {5, 6}, {7, 8, 9, 10}));
    ASSERT_TRUE(kavri::session_clear_plan(state, 1)) << "no guidance yet: still clears the highlight";
    auto seen = kavri::session_snapshot(state, 1);
    EXPECT_FALSE(seen->highlight);
    EXPECT_FALSE(seen->highlight_rect);
    // Only the highlight and its rectangle go; the overlay origin stored by the same call stays.
    EXPECT_EQ(seen->overlay_origin, (kavri::ScreenPoint{5, 6}));

    ASSERT_TRUE(kavri::session_set_plan(state, 1, kavri::Cue{"Do", "Why", "Done"}, "", "",
                                        kClickAction));
    ASSERT_TRUE(kavri::session_clear_plan(state, 1));
    seen = kavri::session_snapshot(state, 1);
    // Clearing removes the plan inside the guidance, not the guidance itself, so the cue can still
    // be shown.
    ASSERT_TRUE(seen->guidance);
    EXPECT_FALSE(seen->guidance->plan);
    EXPECT_EQ(seen->guidance->cue, (kavri::Cue{"Do", "Why", "Done"}));
}

TEST(Session, SnapshotsShareTheImageAndResetReleasesIt) {
    SessionState state;
    open_bar(state);
    auto image = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1000, 7));
    (void)state.with([&](Session& s) { s.observation.image = image; });
    {
        auto first = kavri::session_snapshot(state, 1);
        auto second = kavri::session_snapshot(state, 1);
        // Equal pointers show that a snapshot shares the image's bytes and does not copy them.
        EXPECT_EQ(first->image.get(), image.get());
        EXPECT_EQ(second->image.get(), image.get());
    }
    (void)state.with([](Session& s) {
        s.explore_request = kavri::ExploreRequest{"r1", {}, 1};
        s.reset_interaction();
        EXPECT_FALSE(s.explore_request);
    });
    // Both snapshots ended with the inner block and the reset dropped the session's reference, so
    // only the local `image` is left.
    EXPECT_EQ(image.use_count(), 1) << "emptying the observation lets go of the image";
}

}  // namespace
