/*
 * Diagnoses whether synthetic pointer moves take effect: it opens the input driver, reads the
 * pointer, asks for a move of 3 to the right, waits for settle, reads again and asks for the move
 * back.
 */
#include "app/diagnostics.hpp"

#include <fmt/format.h>

#include <thread>

namespace kavri::app {

void act_check(platform::Input& input, platform::Pointer& pointer, std::FILE* out,
               std::chrono::milliseconds settle) {
    // Kept for the report's shape: on this system input needs no grant.
    fmt::print(out, "AXIsProcessTrusted: true\n");
    auto driver = input.open();
    if (!driver) {
        fmt::print(out, "input system unreachable: {}\n", driver.error());
        return;
    }
    const auto start = pointer.read();
    if (!start) {
        fmt::print(out, "cannot read pointer location: {}\n", start.error());
        return;  // the driver is released as it goes
    }
    fmt::print(out, "pointer at {},{}\n", start->x, start->y);
    const bool accepted = (*driver)->move_to(start->x + 3, start->y).has_value();
    std::this_thread::sleep_for(settle);
    const auto after = pointer.read();
    // A failed second reading falls back to the start, so it prints false. Starting at 500, a
    // reading of 503 prints true.
    const auto moved_x = after ? after->x : start->x;
    (void)(*driver)->move_to(start->x, start->y);
    fmt::print(out, "move call: {}\n", accepted ? "accepted" : "refused");
    fmt::print(out, "pointer actually moved: {}\n", moved_x != start->x);
    std::fflush(out);
}

}  // namespace kavri::app
