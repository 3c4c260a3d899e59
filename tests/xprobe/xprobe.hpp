#pragma once

#include <vector>

namespace kavri::xprobe {

// Prints a first line "ready", then one line "<request> pid=<pid or ?>" for each request of any
// client that reads the screen's pixels or gives the server a segment (see screen_reads.hpp).
// A line "sync" on standard input is answered "synced" once every request the server handled
// before it has been printed. Runs until standard input closes.
int record_screen_reads();

// Reads commands from standard input, one a line:
//   key <combo> <x> <y> <w> <h>
// presses the combination ("alt+n") through XTest and watches the root's rectangle: prints
// "shown <ms> settled <ms>", the milliseconds from the press to the first frame that changed
// the rectangle and to the last change before it stood still for half a second, or "none".
int watch_screen();

// Given rectangles as x y w h ..., prints "ready" once it has taken their first picture, then for
// every frame in which any of them changed one line "frame <ms> <light> <changed> ..." with, for
// each rectangle, the share of its pixels that are near white and the share that differ from the
// first picture. Ends with "end" once standard input says "stop" or closes (or after 3 minutes).
int watch_frames(const std::vector<int>& numbers);

}  // namespace kavri::xprobe
