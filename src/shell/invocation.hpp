#pragma once

#include "shell/json_text.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kavri::shell {

// What a page receives for one invocation: a JSON text, or an error sentence.
using Answer = std::expected<JsonText, std::string>;

// The page's promise for one invocation. Copies share one answer: the first ok() or error() from
// any thread answers the page and later calls are ignored. When the last copy goes away without
// an answer, the page is answered with an error, so no promise is left hanging.
class Reply {
public:
    using Send = std::function<void(Answer)>;

    Reply() = default;
    Reply(std::string command, Send send);

    // Returns false when the invocation was already answered.
    bool ok(JsonText value) const;
    bool error(std::string sentence) const;
    bool answer(Answer answer) const;
    bool answered() const;

    // The sentence that a dropped reply answers with.
    static std::string dropped_text(std::string_view command);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One call of a program command from a page.
struct Invocation {
    std::string window;  // label of the calling window
    std::string command;
    nlohmann::json args;  // normally an object; any JSON value the page sent
    Reply reply;
};

// The one entry point for the program's commands. Called on the UI thread.
using InvokeHandler = std::function<void(Invocation)>;

}  // namespace kavri::shell
