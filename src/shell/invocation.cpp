/*
 * Gives each invocation one answer: the copies of a Reply share one State, whose flag lets only
 * the first answer through and whose destructor answers with an error if none came.
 */
#include "shell/invocation.hpp"

#include <fmt/format.h>

#include <atomic>

namespace kavri::shell {

struct Reply::State {
    std::string command;
    Send send;
    std::atomic<bool> answered{false};

    bool give(Answer answer) {
        // Sets and reads the flag in one step, so of two threads answering at once only one sends.
        if (answered.exchange(true)) return false;
        if (send) send(std::move(answer));
        return true;
    }
    ~State() { give(std::unexpected(dropped_text(command))); }
};

Reply::Reply(std::string command, Send send)
    : state_(std::make_shared<State>(std::move(command), std::move(send))) {}

bool Reply::answer(Answer answer) const { return state_ && state_->give(std::move(answer)); }
bool Reply::ok(JsonText value) const { return answer(std::move(value)); }
bool Reply::error(std::string sentence) const { return answer(std::unexpected(std::move(sentence))); }
// A Reply made without a command has no state and counts as answered.
bool Reply::answered() const { return !state_ || state_->answered.load(); }

std::string Reply::dropped_text(std::string_view command) {
    return fmt::format("Command {} ended without an answer.", command);
}

}  // namespace kavri::shell
