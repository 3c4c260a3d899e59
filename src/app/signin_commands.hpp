#pragma once
// The sign-in and Kavri-service commands of the pages, each a task on the run time, and the relay
// that carries the sign-in state's notifications to the pages.
#include <atomic>
#include <string_view>

#include "auth/auth.hpp"
#include "shell/events.hpp"

namespace kavri::app {

class CommandTable;

// The sign-in state exists before the shell does; its events reach the pages once the shell is
// attached and are dropped before that and after detaching.
class EventRelay {
public:
    void attach(shell::Events* events) { events_.store(events); }
    void detach() { events_.store(nullptr); }
    void emit(std::string_view event, std::string_view payload_json) const;
    auth::EmitFn emitter() { return [this](std::string_view event, std::string_view payload) { emit(event, payload); }; }

private:
    std::atomic<shell::Events*> events_{nullptr};
};

void add_signin_commands(CommandTable& table, auth::Auth& auth);

}  // namespace kavri::app
