/*
 * Answers the System questions on Linux: the application-data folders and hidden runs get fixed
 * refusals, while the executable's path and process id come from the running process.
 */
#include "platform/system.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace kavri::platform {

std::optional<AppDataFolders> LinuxSystem::app_data_folders() { return std::nullopt; }

std::expected<ProcessOutcome, std::string> LinuxSystem::run_hidden(const std::string& program,
                                                                    const std::vector<std::string>&,
                                                                    const EnvironmentAdditions&) {
    return std::unexpected(fmt::format("there is no {} on this system", program));
}

std::optional<std::filesystem::path> LinuxSystem::executable_path() {
    // With an error code passed in, a link that cannot be read gives none instead of throwing.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::uint32_t LinuxSystem::process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace kavri::platform
