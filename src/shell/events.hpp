#pragma once

#include "shell/json_text.hpp"

#include <string_view>

namespace kavri::shell {

// Sent by the shell itself to the first window's page, a lasting event: {"message": sentence}
// when the pages had stopped too often and were loaded again after a pause, null once a later
// reload came without one.
inline constexpr std::string_view kPagesRestartedEvent = "pages-restarted";

// Native-to-page events. Every one of the program's own pages receives every event and reacts to
// the names it listens for; a page of any other origin receives none. The payload reaches the
// page as its text was written. Callable from any thread.
class Events {
public:
    virtual ~Events() = default;
    virtual void emit(std::string_view event, const JsonText& payload) = 0;
    // Sends to the one window with that label; false (and nothing sent) when there is none.
    virtual bool emit_to(std::string_view label, std::string_view event, const JsonText& payload) = 0;
};

}  // namespace kavri::shell
