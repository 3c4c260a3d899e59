#include "wire/args.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "wire/messages.hpp"

namespace kavri::wire {
namespace {

// Far above what a page sends for each, so that only a message that is not the page's own is
// refused: an id or a name a few dozen bytes long, a question a few lines, twelve turns of history.
constexpr std::size_t kIdBytes = 1024;
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kQuestionBytes = 32 * 1024;
constexpr std::size_t kHistoryTurns = 64;

std::size_t text_bound(std::string_view key) {
    if (key == "target") return kQuestionBytes;
    if (key == "lesson") return std::string::npos;  // any JSON value, bounded with the message
    if (key == "path" || key == "what") return kPathBytes;
    return kIdBytes;
}

}  // namespace

Args::Args(std::string_view command, const Json& payload) : Args(command, &payload, false) {}

Args::Args(std::string_view command, const Json* payload, bool bytes)
    : command_(command), payload_(payload), bytes_(bytes) {}

Args Args::bytes_payload(std::string_view command) { return Args(command, nullptr, true); }

const Json* Args::find(std::string_view key) const {
    // A payload that is not an object holds no key.
    if (!payload_ || !payload_->is_object()) return nullptr;
    const auto& members = payload_->get_ref<const Json::object_t&>();
    const auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

std::optional<std::string> Args::beyond_bound(std::string_view key, const Json& value) const {
    if (value.is_string()) {
        const std::size_t bytes = value.get_ref<const std::string&>().size();
        if (const std::size_t bound = text_bound(key); bytes > bound)
            return wrap(key, invalid_length(bytes, fmt::format("a text of at most {} bytes", bound)));
    } else if (value.is_array() && key == "history" && value.size() > kHistoryTurns) {
        return wrap(key, invalid_length(value.size(), fmt::format("a list of at most {} turns", kHistoryTurns)));
    }
    return std::nullopt;
}

std::string Args::wrap(std::string_view key, std::string_view cause) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string Args::missing(std::string_view key) const {
    return wrap(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::bytes_error(std::string_view key) const {
    return wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 command_, key));
}

}  // namespace kavri::wire
