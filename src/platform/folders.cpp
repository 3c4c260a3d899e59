/*
 * Works out where the program's data and cache belong from environment variables, without creating
 * or checking the folders. Both lookups share base_dir and append the identifier to its result.
 */
#include "platform/folders.hpp"

#include <cstdlib>

namespace kavri::platform {
namespace {

// XDG says a relative value is invalid and must be ignored.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path{value};
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> base_dir(const char* variable, const char* fallback_below_home) {
    if (auto dir = absolute_env(variable)) return dir;
    // Reached also when the variable is empty or relative. HOME must be absolute too: /home/u
    // gives /home/u/.local/share for data.
    if (auto home = absolute_env("HOME")) return *home / fallback_below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
    auto base = base_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / kIdentifier;
}

std::optional<std::filesystem::path> cache_dir() {
    auto base = base_dir("XDG_CACHE_HOME", ".cache");
    if (!base) return std::nullopt;
    return *base / kIdentifier;
}

}  // namespace kavri::platform
