#pragma once
// Command arguments: each is taken from the invocation's argument object by its key and read by
// the value rules; a failure is the bridge's text
//     "invalid args `{key}` for command `{command}`: {cause}".
//
//     wire::Args args("start_explore", payload);
//     auto scope = args.required<wire::Target>("scope");            // expected<Target, string>
//     auto history = args.optional<std::vector<wire::Turn>>("history");  // absent or null: none
//
// A text or a list beyond its key's bound (see args.cpp) is refused before it is read or used.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wire/codec.hpp"

namespace kavri::wire {

class Args {
public:
    // `payload` must outlive the Args.
    Args(std::string_view command, const Json& payload);
    // An invocation whose payload came as raw bytes instead of JSON: every argument fails.
    static Args bytes_payload(std::string_view command);

    template <class T>
    std::expected<T, std::string> required(std::string_view key) const {
        if (bytes_) return std::unexpected(bytes_error(key));
        const Json* value = find(key);
        if (!value) return std::unexpected(missing(key));
        if (auto too_big = beyond_bound(key, *value)) return std::unexpected(std::move(*too_big));
        auto read = read_value<T>(*value);
        if (!read) return std::unexpected(wrap(key, read.error()));
        return read;
    }

    template <class T>
    std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
        if (bytes_) return std::unexpected(bytes_error(key));
        const Json* value = find(key);
        if (!value || value->is_null()) return std::optional<T>{};
        if (auto too_big = beyond_bound(key, *value)) return std::unexpected(std::move(*too_big));
        auto read = read_value<T>(*value);
        if (!read) return std::unexpected(wrap(key, read.error()));
        return std::optional<T>(std::move(*read));
    }

    const std::string& command() const { return command_; }
    // The argument error for `key` with this cause, in the bridge's wording.
    std::string refuse(std::string_view key, std::string_view cause) const { return wrap(key, cause); }

private:
    Args(std::string_view command, const Json* payload, bool bytes);
    const Json* find(std::string_view key) const;
    std::string wrap(std::string_view key, std::string_view cause) const;
    std::string missing(std::string_view key) const;
    std::string bytes_error(std::string_view key) const;
    std::optional<std::string> beyond_bound(std::string_view key, const Json& value) const;

    std::string command_;
    const Json* payload_;
    bool bytes_;
};

}  // namespace kavri::wire
