/*
 * Drives the pointer loop and the coach card with hand-made ports, so no screen, mouse or web page
 * is involved. A script of pointer readings goes in, and the events the loop sends come back as
 * text to compare. Loops and cards share one process-wide generation counter. A loop lives only
 * while its own generation is the newest, so the tests raise the counter before they build a loop.
 * Showing a card raises it by one and hands the new value to the loop it starts.
 */
#include "learning/coach.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace {

using kavri::ScreenPoint;
using kavri::ScreenRect;
using kavri::learning::PointerLoop;
using kavri::platform::PointerState;
namespace learning = kavri::learning;

// Scripted surroundings for one loop. The ports hold a pointer to this object, so it must outlive
// the loop and stay in place, and a test can change a field between two ticks.
struct Fake {
    std::vector<std::optional<PointerState>> readings;  // one per read; the last repeats
    std::size_t next = 0;
    bool current = true;
    bool overlay = true;
    std::optional<ScreenRect> bar = ScreenRect{100, 100, 200, 50};
    std::vector<std::string> sent;

    learning::PointerPorts ports() {
        return {[this](std::uint64_t) { return current; }, [this] { return overlay; },
                [this]() -> std::optional<PointerState> {
                    // Clamping the index repeats the last reading for good. The script needs at
                    // least one entry, since size() - 1 wraps around on an empty vector.
                    auto r = readings[std::min(next, readings.size() - 1)];
                    // Counts on past the end of the script, so it doubles as the number of reads
                    // made.
                    ++next;
                    return r;
                },
                [this] { return bar; },
                [this](std::string_view event, std::string json) { sent.push_back(std::string(event) + " " + json); }};
    }
};

PointerState at(int x, int y, bool left = false) { return {x, y, left, false, false}; }

// Runs ticks until the loop ends or `max` ticks passed; answers how many ran.
int ticks(PointerLoop& loop, int max) {
    // The tick that ends the loop is counted too. A loop that ends on tick `max` gives the same
    // answer as one still running, so the expected ends stay below it.
    for (int i = 1; i <= max; ++i)
        if (!loop.tick()) return i;
    return max;
}

// Makes the new loop's generation the newest one, which also outdates the loops built earlier in
// the process.
std::uint64_t fresh_generation() { return ++learning::coach_generation(); }

TEST(PointerLoop, SendsMovesOnlyAndRetiresOnANewPressOutsideTheBar) {
    struct Case {
        const char* name;
        std::vector<std::optional<PointerState>> readings;  // the first is the start reading
        std::vector<std::string> sent;
        int ended_at;  // 0: still running after 6 ticks
    };
    // The overlay's origin is (10, 20), so a pointer at (5, 5) is sent as (-5, -15). The start
    // reading sends nothing but fixes whether the button was already down. If it failed, as in the
    // last case, the first press seen counts as new. The bar spans x 100 to 300 and y 100 to 150,
    // and its far corner (300, 150) still belongs to it.
    const Case cases[] = {
        {"a still pointer sends once", {at(5, 5), at(5, 5)}, {"pointer {\"x\":-5.0,\"y\":-15.0}"}, 0},
        {"moves are relative to the overlay",
         {at(0, 0), at(10, 20), at(10, 20), at(11, 20)},
         {"pointer {\"x\":0.0,\"y\":0.0}", "pointer {\"x\":1.0,\"y\":0.0}"}, 0},
        {"a press outside retires", {at(0, 0), at(10, 20), at(10, 20, true)},
         {"pointer {\"x\":0.0,\"y\":0.0}", "coach-retire null"}, 2},
        {"a button held from the start does not retire", {at(0, 0, true), at(10, 20, true), at(10, 20, true)},
         {"pointer {\"x\":0.0,\"y\":0.0}"}, 0},
        {"held from the start, released, pressed again: retires",
         {at(0, 0, true), at(10, 20, true), at(10, 20), at(10, 20, true)},
         {"pointer {\"x\":0.0,\"y\":0.0}", "coach-retire null"}, 3},
        {"a press inside the bar or on its edge is ignored, also when dragged out",
         {at(0, 0), at(150, 120, true), at(300, 150, true), at(500, 500, true), at(500, 500)},
         {"pointer {\"x\":140.0,\"y\":100.0}", "pointer {\"x\":290.0,\"y\":130.0}", "pointer {\"x\":490.0,\"y\":480.0}"}, 0},
        {"failed readings skip the tick", {std::nullopt, std::nullopt, at(10, 20, true)},
         {"pointer {\"x\":0.0,\"y\":0.0}", "coach-retire null"}, 2},
    };
    for (const auto& c : cases) {
        Fake fake;
        fake.readings = c.readings;
        PointerLoop loop(fake.ports(), fresh_generation(), 7, ScreenPoint{10, 20});
        const int ran = ticks(loop, 6);
        EXPECT_EQ(fake.sent, c.sent) << c.name;
        // An expected 0 stands for all 6 ticks run, because that is what the helper answers for a
        // loop that never ended.
        EXPECT_EQ(c.ended_at == 0 ? 6 : c.ended_at, ran) << c.name;
    }
}

TEST(PointerLoop, EndsSilentlyOnANewerCardAnExpiredContextOrNoOverlay) {
    // The press at (150, 120) would be ignored if the bar were showing. Without a rectangle for
    // the bar it counts as outside.
    Fake hidden;
    hidden.bar.reset();
    hidden.readings = {at(0, 0), at(150, 120, true)};  // inside the bar's place, but the bar is hidden
    PointerLoop retire(hidden.ports(), fresh_generation(), 1, {});
    EXPECT_FALSE(retire.tick());
    EXPECT_EQ(hidden.sent.back(), "coach-retire null");

    // The first tick sends the pointer's position, then one condition is taken away. The next tick
    // must end the loop with the count still at one, so not even a retire event goes out.
    for (int which = 0; which < 3; ++which) {
        Fake fake;
        fake.readings = {at(0, 0)};
        PointerLoop loop(fake.ports(), fresh_generation(), 1, {});
        EXPECT_TRUE(loop.tick());
        if (which == 0) fresh_generation();
        if (which == 1) fake.current = false;
        if (which == 2) fake.overlay = false;
        EXPECT_FALSE(loop.tick()) << which;
        EXPECT_EQ(fake.sent.size(), 1U) << which;
    }
}

TEST(PointerLoop, TrackPointerStopsAtItsLimit) {
    Fake fake;
    // The pointer rests with no button down, so nothing but the time limit can end this loop.
    fake.readings = {at(0, 0)};
    asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, learning::track_pointer(PointerLoop(fake.ports(), fresh_generation(), 1, {}),
                                               {std::chrono::milliseconds(5), std::chrono::milliseconds(600)}),
                   [](std::exception_ptr) {});
    // Returns once the coroutine has finished, so a loop that ignored its limit would hang here.
    // The bound of 5 seconds leaves a slow machine ample room over the 600 ms limit.
    io.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GE(fake.next, 3U);  // it ticked several times, then ended by itself
}

// The flags leave out the two parts a card cannot do without. The extra ring and the overlay
// origin are there in both cases, so neither is enough for a card.
kavri::Observation observation(bool highlight, bool guidance) {
    kavri::Observation o;
    if (highlight) o.highlight = kavri::Ring{1, 2, 3, 4, "Save"};
    if (guidance) o.guidance = kavri::Guidance{std::nullopt, kavri::Cue{"Click Save", "to keep it", "Saved"}, "Save"};
    o.also = {kavri::Ring{5, 6, 7, 8, "Menu"}};
    o.overlay_origin = {30, 40};
    return o;
}

TEST(ShowCoach, PutsTheCardUpAndStartsOneLoop) {
    struct Case {
        const char* name;
        std::expected<kavri::Observation, std::string> snapshot;
        bool overlay;
        bool send_ok;
        std::expected<void, std::string> want;
        bool card;
    };
    // Having nothing to point at, no cue or no overlay is a success without a card. Only a failed
    // snapshot or a failed send comes back as an error.
    const Case cases[] = {
        {"a card", observation(true, true), true, true, {}, true},
        {"no highlight", observation(false, true), true, true, {}, false},
        {"no cue", observation(true, false), true, true, {}, false},
        {"no overlay", observation(true, true), false, true, {}, false},
        {"expired", std::unexpected(std::string("expired")), true, true, std::unexpected(std::string("expired")), false},
        {"send fails", observation(true, true), true, false, std::unexpected(std::string("send failed")), false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> sent;
        std::vector<std::uint64_t> loops;
        // Read anew for each case, since the counter is shared by the whole process and the
        // successful case raises it.
        const auto before = learning::coach_generation().load();
        learning::CoachPorts ports{
            [&](std::uint64_t) { return c.snapshot; }, [&] { return c.overlay; },
            []() -> learning::CoachOutcome { return {}; },
            [&](std::string_view event, std::string json) -> learning::CoachOutcome {
                // Fails before recording, so `sent` holds delivered events only.
                if (!c.send_ok) return std::unexpected(std::string("send failed"));
                sent.push_back(std::string(event) + " " + json);
                return {};
            },
            [&](std::uint64_t generation, std::uint64_t context, ScreenPoint origin) {
                // These checks run only when a loop is started. The context is the one given to
                // show_coach, and the origin comes from the observation.
                EXPECT_EQ(context, 9U);
                EXPECT_EQ(origin, (ScreenPoint{30, 40}));
                loops.push_back(generation);
            }};
        EXPECT_EQ(learning::show_coach(ports, 9), c.want) << c.name;
        if (c.card) {
            ASSERT_EQ(sent.size(), 1U) << c.name;
            EXPECT_EQ(sent[0],
                      R"(coach {"ring":{"x":1.0,"y":2.0,"w":3.0,"h":4.0,"label":"Save"},"instruction":"Click Save",)"
                      R"("why":"to keep it","expected":"Saved","also":[{"x":5.0,"y":6.0,"w":7.0,"h":8.0,"label":"Menu"}]})");
            // Exactly one loop starts, under the generation this card just took.
            EXPECT_EQ(loops, std::vector<std::uint64_t>{before + 1}) << c.name;
        } else {
            EXPECT_TRUE(sent.empty() && loops.empty()) << c.name;
            // An attempt that shows no card, even one whose send failed, must leave the counter
            // alone. Raising it would end the loop of a card that is still up.
            EXPECT_EQ(learning::coach_generation().load(), before) << c.name;
        }
    }
}

}  // namespace
