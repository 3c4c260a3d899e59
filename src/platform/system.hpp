#pragma once
// The per-user system facts and child processes that the removal of an earlier installation works
// with. On Linux there is no earlier installation of that kind: no application-data folders are
// named, so nothing is looked at, and the registry tool and PowerShell do not exist.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavri::platform {

struct AppDataFolders {
    std::filesystem::path roaming;
    std::filesystem::path local;
};

struct ProcessOutcome {
    int exit_code = 0;
    std::string output;  // standard output as received
};

using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

class System {
public:
    virtual ~System() = default;
    // The user's roaming and local application-data folders; none when either is not set.
    virtual std::optional<AppDataFolders> app_data_folders() = 0;
    // Runs a program with no window and no input, its standard output and error captured, with
    // `environment` added to the program's own, and waits for it. The error: it could not start.
    virtual std::expected<ProcessOutcome, std::string> run_hidden(const std::string& program,
                                                                  const std::vector<std::string>& args,
                                                                  const EnvironmentAdditions& environment) = 0;
    // The running executable's full path; none when it cannot be found.
    virtual std::optional<std::filesystem::path> executable_path() = 0;
    virtual std::uint32_t process_id() = 0;
};

class LinuxSystem final : public System {
public:
    std::optional<AppDataFolders> app_data_folders() override;
    std::expected<ProcessOutcome, std::string> run_hidden(const std::string& program, const std::vector<std::string>& args,
                                                          const EnvironmentAdditions& environment) override;
    std::optional<std::filesystem::path> executable_path() override;
    std::uint32_t process_id() override;
};

}  // namespace kavri::platform
