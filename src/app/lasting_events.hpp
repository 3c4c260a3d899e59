#pragma once
// The page events that state something lasting. The shell keeps each window's latest payload of
// these and hands it to a page that listens later or was loaded again, so that the state reaches
// a page that was slow to start, or that came back after its web process ended.
//
// Every other event is a moment, never replayed late: the bar's partial answers, Explore's
// answers, "focus-input", "interaction-dismissed" and "start-course" (one request each, or a
// command to act now); the overlay's drawings ("clear", "ring", "rings", "coach", "coach-retire",
// "pointer", "act", "act-done", "acting", "explore-hint"), since a ring that comes after its
// question points at what is no longer there; "update-progress", which belongs to the download
// that one page asked for and would read "Downloading…" after it ended; and "recording-finished",
// which hands one take to the Studio once (again, it would bring back a take already discarded).
#include <string>
#include <vector>

namespace kavri::app {

inline std::vector<std::string> lasting_events() {
    return {
        "update-available",  // an update is ready until the program restarts
        "auth-changed",      // who is signed in; the latest payload is the session as it stands
        "recording-state",   // the take's phase; the latest snapshot is the take as it stands
    };
}

}  // namespace kavri::app
