// Which part of the overlay its window covers, told from the drawing events alone: everything
// each piece may reach (glow, pop-in, labels, the card beside its ring, a gesture's glide, the
// pill) lies inside, and the window stays far smaller than the overlay.
#include <gtest/gtest.h>

#include "windows/overlay_area.hpp"

namespace kavri::app {
namespace {

constexpr shell::PhysicalSize kDisplay{2560, 1440};

bool holds(const PhysicalRect& part, int x0, int y0, int x1, int y1) {
    return part.x <= x0 && part.y <= y0 && part.x + part.width >= x1 && part.y + part.height >= y1;
}
double share(const PhysicalRect& part) {
    return static_cast<double>(part.width) * part.height / (static_cast<double>(kDisplay.width) * kDisplay.height);
}

TEST(OverlayArea, CoversEachPieceWithItsReachAndLittleMore) {
    struct Case {
        const char* what;
        const char* event;
        const char* payload;
        double scale;
        int x0, y0, x1, y1;  // what the page may draw, glow and labels included
    };
    const Case cases[] = {
        // 28 px of halo and glow, 9 % of pop-in, the tag 12 px below.
        {"a ring and its tag", "ring", R"({"x":1000,"y":600,"w":200,"h":50,"label":"Save"})", 1, 954, 567, 1246,
         690},
        {"the same at scale 2", "ring", R"({"x":1000,"y":600,"w":200,"h":50,"label":"Save"})", 2, 926, 539, 1274,
         718},
        // A long label sits on one line: its tag is as wide as its letters.
        {"a long tag", "ring", R"({"x":1000,"y":600,"w":40,"h":30,"label":"Export the current document as PDF"})", 1,
         900, 570, 1140, 700},
        // The card goes above a ring near the bottom edge.
        {"a coach card", "coach",
         R"({"ring":{"x":1200,"y":1360,"w":100,"h":40,"label":"OK"},"instruction":"Click OK.","also":[{"x":100,"y":100,"w":50,"h":20}]})",
         1, 100 - 28, 100 - 28, 1300 + 28, 1400 + 28},
        {"a drag gesture", "act",
         R"({"kind":"drag","from":{"x":500,"y":500},"to":{"x":900,"y":700},"travel":620,"preview":true,"amount":0})",
         1, 500 - 122, 470, 940, 700 + 34},
        {"the acting pill", "acting", "true", 1, 1280 - 160, 14, 1280 + 160, 48},
        {"the explore hint", "explore-hint", R"({"text":"Point at a control"})", 1, 1280 - 72, 18, 1280 + 72, 56},
    };
    for (const auto& c : cases) {
        OverlayArea area;
        const auto part = area.after(c.event, c.payload, kDisplay, c.scale);
        ASSERT_TRUE(part) << c.what;
        EXPECT_TRUE(holds(*part, c.x0, c.y0, c.x1, c.y1))
            << c.what << ": " << part->x << "," << part->y << " " << part->width << "x" << part->height;
        // A coach's further ring far from its main ring spans the space between them; a ring holds
        // the place of the card that follows it.
        const std::string event = c.event;
        EXPECT_LT(share(*part), event == "coach" ? 0.7 : event == "ring" ? 0.2 : 0.1) << c.what;
    }
}

TEST(OverlayArea, KeepsTheWindowWhileWhatIsDrawnFitsAndGrowsItToHoldEveryPieceAtOnce) {
    OverlayArea area;
    const auto ring = area.after("ring", R"({"x":1000,"y":600,"w":200,"h":50,"label":"Save"})", kDisplay, 1);
    ASSERT_TRUE(ring);
    // Cleared, or drawn again where it was: the window stays, showing the page's cleared frame.
    EXPECT_FALSE(area.after("clear", "null", kDisplay, 1));
    EXPECT_FALSE(area.after("ring", R"({"x":1010,"y":600,"w":190,"h":50,"label":"Save"})", kDisplay, 1));
    EXPECT_FALSE(area.after("pointer", R"({"x":5,"y":5})", kDisplay, 1));
    // An invalid ring draws nothing.
    EXPECT_FALSE(area.after("ring", R"({"x":1000,"y":600,"w":0,"h":50})", kDisplay, 1));
    // The ring again, and the pill at the top joins it.
    (void)area.after("ring", R"({"x":1000,"y":600,"w":200,"h":50,"label":"Save"})", kDisplay, 1);
    const auto both = area.after("acting", "true", kDisplay, 1);
    ASSERT_TRUE(both);
    EXPECT_TRUE(holds(*both, 1120, 14, 1440, 48));
    EXPECT_TRUE(holds(*both, 954, 567, 1246, 712));
    // The pill gone, the window shrinks to the ring again; a ring far away takes it there.
    const auto shrunk = area.after("acting", "false", kDisplay, 1);
    ASSERT_TRUE(shrunk);
    EXPECT_TRUE(holds(*shrunk, 954, 567, 1246, 690));
    EXPECT_GT(shrunk->y, 100);
    const auto moved = area.after("ring", R"({"x":100,"y":1300,"w":60,"h":30,"label":"Go"})", kDisplay, 1);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(holds(*moved, 100 - 28, 1300 - 80, 160 + 28, 1330 + 28));
    EXPECT_LT(share(*moved), 0.05);
}

// Question after question: an early ring, its coach card, a clear, the next ring elsewhere.
// The card finds the window in place, and the next ring moves it without a resize.
TEST(OverlayArea, ARingsCardComesWithoutAChangeAndTheNextRingOnlyMovesTheWindow) {
    struct Case {
        const char* what;
        double scale;
        const char* ring;
        const char* coach;
        const char* next;
        int x0, y0, x1, y1;  // where the next ring's card goes: above, near the bottom edge
    };
    const Case cases[] = {
        {"at scale 1", 1, R"([{"x":200,"y":300,"w":90,"h":40,"label":"Save"}])",
         R"({"ring":{"x":200,"y":300,"w":90,"h":40,"label":"Save"},"instruction":"Click Save."})",
         R"([{"x":1800,"y":1300,"w":90,"h":40,"label":"Save"}])", 1700, 1300 - 12 - 176 - 8, 1890, 1340 + 28},
        {"at scale 2", 2, R"([{"x":200,"y":300,"w":180,"h":80,"label":"Save"}])",
         R"({"ring":{"x":200,"y":300,"w":180,"h":80,"label":"Save"},"instruction":"Click Save."})",
         R"([{"x":1800,"y":1200,"w":180,"h":80,"label":"Save"}])", 1600, 1200 - 2 * (12 + 176 + 8), 1980,
         1280 + 56},
    };
    for (const auto& c : cases) {
        OverlayArea area;
        const auto first = area.after("rings", c.ring, kDisplay, c.scale);
        ASSERT_TRUE(first) << c.what;
        EXPECT_FALSE(area.after("coach", c.coach, kDisplay, c.scale)) << c.what;
        EXPECT_FALSE(area.after("clear", "null", kDisplay, c.scale)) << c.what;
        const auto next = area.after("rings", c.next, kDisplay, c.scale);
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->width, first->width) << c.what;
        EXPECT_EQ(next->height, first->height) << c.what;
        EXPECT_TRUE(holds(*next, c.x0, c.y0, c.x1, c.y1))
            << c.what << ": " << next->x << "," << next->y << " " << next->width << "x" << next->height;
        EXPECT_LE(next->x + next->width, kDisplay.width) << c.what;
        EXPECT_LE(next->y + next->height, kDisplay.height) << c.what;
    }
}

// Before anything is drawn the window stands in the corner at the size of a ring with its card:
// the first ring moves it there without a resize.
TEST(OverlayArea, TheFirstRingMovesTheWindowThatStoodReadyInTheCorner) {
    OverlayArea area;
    const PhysicalRect ready = area.before_drawing(kDisplay, 1);
    EXPECT_EQ(ready.x, 0);
    EXPECT_EQ(ready.y, 0);
    EXPECT_LT(share(ready), 0.1);
    const auto first = area.after("rings", R"([{"x":1200,"y":700,"w":150,"h":100,"label":"Save"}])", kDisplay, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, ready.width);
    EXPECT_EQ(first->height, ready.height);
    EXPECT_TRUE(holds(*first, 1200 - 45, 700 - 41, 1350 + 45, 800 + 12 + 176 + 8));
}

TEST(OverlayArea, ALabelThatFitsNowhereBesideItsRingMayGoAnywhere) {
    OverlayArea area;
    const auto part = area.after("ring", R"({"x":5,"y":5,"w":2550,"h":1430,"label":"Everything"})", kDisplay, 1);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, (PhysicalRect{0, 0, kDisplay.width, kDisplay.height}));
}

TEST(OverlayArea, PlacedOverAnotherRectangleItForgetsWhatWasDrawn) {
    OverlayArea area;
    ASSERT_TRUE(area.after("ring", R"({"x":100,"y":100,"w":50,"h":20,"label":""})", kDisplay, 1));
    // The same ring on a smaller display: its part is worked out anew, inside that display.
    const auto part = area.after("ring", R"({"x":100,"y":100,"w":50,"h":20,"label":""})", {1280, 800}, 1);
    ASSERT_TRUE(part);
    EXPECT_LE(part->x + part->width, 1280);
}

}  // namespace
}  // namespace kavri::app
