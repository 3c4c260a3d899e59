#include "wire/args.hpp"

#include <fmt/format.h>

namespace kavri::wire {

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
