#pragma once
// The program's own folders, named after the application identifier.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kavri::platform {

inline constexpr std::string_view kIdentifier = "com.kavri.kavri";

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier; none without either variable.
std::optional<std::filesystem::path> data_dir();
// $XDG_CACHE_HOME (else ~/.cache) joined with the identifier; none without either variable.
std::optional<std::filesystem::path> cache_dir();

}  // namespace kavri::platform
