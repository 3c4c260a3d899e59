#pragma once
#include <expected>
#include <string>

namespace kavri::platform {

// Every platform read can fail on its own; the error is the facility's own description.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace kavri::platform
