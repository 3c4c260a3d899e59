#pragma once

#include <string>
#include <vector>

namespace kavri::xprobe {

// Prints a first line "ready", then one line "<request> pid=<pid or ?>" for each request of any
// client that reads the screen's pixels or gives the server a segment (see screen_reads.hpp).
// A line "sync" on standard input is answered "synced" once every request the server handled
// before it has been printed. Runs until standard input closes.
int record_screen_reads();

// Reads commands from standard input, one a line:
//   key <combo> <x> <y> <w> <h> [<pixels>]
// presses the combination ("alt+n"; "none" presses nothing) through XTest and watches the root's
// rectangle: prints "shown <ms> settled <ms> start <ms>", the milliseconds from the press to the
// first frame that changed the rectangle (in <pixels> of its pixels; a twentieth unless given)
// and to the last change before it stood still for half a second, and the press's time on the
// monotonic clock (CLOCK_MONOTONIC), or "none".
int watch_screen();

// Given rectangles as x y w h ..., prints "ready" once it has taken their first picture, then for
// every frame in which any of them changed one line "frame <ms> <light> <changed> ..." with, for
// each rectangle, the share of its pixels that are near white and the share that differ from the
// first picture. Ends with "end" once standard input says "stop" or closes (or after 3 minutes).
int watch_frames(const std::vector<int>& numbers);

// True once standard input says "stop" or has closed; never waits.
bool stop_asked();

// Keeps a picture of the root's rectangle (x, y, w, h) as <dir>/<n>.ppm each time the root is
// drawn and the rectangle changed: every frame the compositor shows there, read through the
// damage extension where the compositor leaves damage, and read every 2 ms besides. Prints "shot <ms> <file>" for each picture (the first, taken before "ready",
// is what was there), and with a window id also "drawn <ms> x y w h" for each rectangle that
// window's client drew. Ends with "end" once standard input says "stop" or closes (or after 3
// minutes, or 600 pictures).
int take_shots(const std::string& dir, int x, int y, int w, int h, unsigned long window);

// A small application for the tests of actions: a window at (x, y) of the given size with a
// control that changes colour when clicked ("changes", 20,20 200x80 in the window), one that does
// not ("still", 20,130 200x80) and a field that takes keys and turns blue with the first ("field", 260,20 200x80); with `above`,
// a plain window that asks to stay above others. Prints "ready <window id>" once shown and
// "press <button> <root x> <root y> <area> shown=<roles>" for each button press, with the window
// roles of the windows shown at that moment ("-" for none); a line "text" on standard
// input is answered "text <key presses> <typed text as hexadecimal UTF-8>".
int run_target(int x, int y, int width, int height, bool above);

}  // namespace kavri::xprobe
