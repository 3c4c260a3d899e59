#pragma once

#include "shell/events.hpp"
#include "shell/poster.hpp"
#include "shell/window.hpp"

#include <string_view>

namespace kavri::shell {

// What the program's modules need of the application: the UI thread, events to the pages, and
// the windows by label. App implements it; tests use tests/fakes/fake_shell.hpp.
class Shell : public Poster, public Events {
public:
    // UI thread. The open window with that label, or null.
    virtual Window* window(std::string_view label) = 0;
    // Any thread: ends the event loop with this exit code.
    virtual void exit(int code) = 0;
};

}  // namespace kavri::shell
