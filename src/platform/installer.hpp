#pragma once
// Starts a verified update package. On this platform a package is an executable installer (a
// program or a "#!" script) that replaces the installed program; it is written owner-only into a
// folder of its own and started the way the Windows build starts its installer, with the install
// mode as its switch ("passive": "--passive", progress shown, no questions).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform {

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    // Writes exactly `package` and starts it without waiting for it; answers the process id.
    virtual std::expected<int, std::string> start(std::string_view package, std::string_view install_mode) = 0;
};

class PosixInstallerLauncher final : public InstallerLauncher {
public:
    // Each package gets a fresh private folder (mode 0700) below `staging_root`.
    explicit PosixInstallerLauncher(std::filesystem::path staging_root) : root_(std::move(staging_root)) {}
    std::expected<int, std::string> start(std::string_view package, std::string_view install_mode) override;

private:
    std::filesystem::path root_;
};

}  // namespace kavri::platform
