/*
 * Runs the pointer check against fakes and compares both its printed report and the moves it asked
 * for. One Desktop value holds the pointer position, the faults to inject and the list of moves,
 * and the fake input and fake pointer share it by reference. A move made through one is therefore
 * seen by the next read through the other. Each table row starts from its own Desktop, so no state
 * passes between cases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "app/diagnostics.hpp"

// Cases name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using kavri::platform::PointerState;
using kavri::platform::Result;

// A desktop whose pointer may stick (at an edge), and whose facilities may fail.
struct Desktop {
    int x = 100, y = 50;
    bool sticks = false;
    bool open_fails = false, refuse_moves = false;
    // Reads beyond the listed entries succeed, so an empty queue means that no read fails.
    std::deque<bool> read_fails;  // one entry per read, front first
    std::vector<std::pair<int, int>> moves;
};

struct FakeSession : kavri::platform::InputSession {
    explicit FakeSession(Desktop& d) : desktop(d) {}
    Desktop& desktop;
    Result<void> move_to(std::int32_t x, std::int32_t y) override {
        // Recorded before the refusal is decided, so a refused move still shows up in the list
        // that the test compares.
        desktop.moves.emplace_back(x, y);
        if (desktop.refuse_moves) return kavri::platform::failure("XTest refused");
        // A stuck pointer accepts the call but keeps its place, which is how "accepted" and
        // "actually moved: false" can appear together.
        if (!desktop.sticks) desktop.x = x, desktop.y = y;
        return {};
    }
    // The remaining operations succeed without touching the desktop or recording anything.
    Result<void> move_by(std::int32_t, std::int32_t) override { return {}; }
    Result<void> click(kavri::platform::MouseButton) override { return {}; }
    Result<void> press(kavri::platform::MouseButton) override { return {}; }
    Result<void> release(kavri::platform::MouseButton) override { return {}; }
    Result<void> scroll(std::int32_t) override { return {}; }
    Result<void> type_text(std::string_view) override { return {}; }
    Result<bool> escape_pressed() override { return false; }
};

struct FakeInput : kavri::platform::Input {
    explicit FakeInput(Desktop& d) : desktop(d) {}
    Desktop& desktop;
    Result<std::unique_ptr<kavri::platform::InputSession>> open() override {
        if (desktop.open_fails) return kavri::platform::failure("cannot open the X display :99");
        return std::make_unique<FakeSession>(desktop);
    }
};

struct FakePointer : kavri::platform::Pointer {
    explicit FakePointer(Desktop& d) : desktop(d) {}
    Desktop& desktop;
    Result<PointerState> read() override {
        const bool fail = !desktop.read_fails.empty() && desktop.read_fails.front();
        // Each read uses up one entry, whether it fails or not. With {false, true} the first read
        // gives 100,50 and the second fails.
        if (!desktop.read_fails.empty()) desktop.read_fails.pop_front();
        if (fail) return kavri::platform::failure("no pointer");
        return PointerState{desktop.x, desktop.y};
    }
};

// Takes the desktop by reference, so the caller can inspect the recorded moves afterwards.
std::string run(Desktop& desktop) {
    FakeInput input(desktop);
    FakePointer pointer(desktop);
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    // The zero duration keeps the test from waiting in real time.
    kavri::app::act_check(input, pointer, out, std::chrono::milliseconds(0));
    // The stream must be closed before buffer and size are read, since open_memstream brings them
    // up to date only on a flush or close. The buffer then belongs to the caller, hence the free()
    // after the copy.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ActCheck, ReportsEveryOutcome) {
    struct Case {
        const char* name;
        Desktop desktop;
        std::string report;
        std::vector<std::pair<int, int>> moves;
    };
    // Starting from 100,50, a check that gets past opening and the first read moves 3 across to
    // 103,50 and then back. The return move is expected even when the first was refused or had no
    // effect. When opening or the first read fails, no move may be made at all.
    Case cases[] = {
        {"moves", {},
         "AXIsProcessTrusted: true\npointer at 100,50\nmove call: accepted\npointer actually moved: true\n",
         {{103, 50}, {100, 50}}},
        {"stuck at the edge", {.sticks = true},
         "AXIsProcessTrusted: true\npointer at 100,50\nmove call: accepted\npointer actually moved: false\n",
         {{103, 50}, {100, 50}}},
        {"move refused, still moved home", {.refuse_moves = true},
         "AXIsProcessTrusted: true\npointer at 100,50\nmove call: refused\npointer actually moved: false\n",
         {{103, 50}, {100, 50}}},
        {"second read fails: counts as unmoved", {.read_fails = {false, true}},
         "AXIsProcessTrusted: true\npointer at 100,50\nmove call: accepted\npointer actually moved: false\n",
         {{103, 50}, {100, 50}}},
        {"no driver", {.open_fails = true},
         "AXIsProcessTrusted: true\ninput system unreachable: cannot open the X display :99\n", {}},
        {"no pointer", {.read_fails = {true}},
         "AXIsProcessTrusted: true\ncannot read pointer location: no pointer\n", {}},
    };
    // Not const, because run() changes the desktop: it moves the pointer, records the moves and
    // uses up the read faults.
    for (auto& c : cases) {
        EXPECT_EQ(run(c.desktop), c.report) << c.name;
        EXPECT_EQ(c.desktop.moves, c.moves) << c.name;
    }
}

}  // namespace
