#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace kavri::shell {

// Native-to-page events. Every page receives every event and reacts to the names it listens for.
// Callable from any thread.
class Events {
public:
    virtual ~Events() = default;
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Sends to the one window with that label; false (and nothing sent) when there is none.
    virtual bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace kavri::shell
