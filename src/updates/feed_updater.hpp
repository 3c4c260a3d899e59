#pragma once
// The program's own updater: reads the feed over the process's HTTP client, downloads the offered
// package into memory, verifies it against the configured key and starts it as the installer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "service/http.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"
#include "updates/version.hpp"

namespace kavri::updates {

inline constexpr std::string_view kUpdaterUserAgent = "kavri-updater/1.0.0";

struct FeedSettings {
    std::vector<std::string> endpoints;  // tried in order until one answers
    std::string public_key;              // base64 of the minisign public key file
    bool signed_versions_required = true;
    std::string install_mode;            // "passive"
    std::string current_version;
    std::chrono::milliseconds check_timeout{30'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
    std::uint64_t max_package_bytes = 512ull << 20;  // a package is held in memory
};

class FeedUpdater final : public Updater {
public:
    // Fails when there is no feed address, the key is no minisign key or the running version is
    // no semantic version. `end_program` ends the program with exit code 0.
    static std::expected<std::shared_ptr<Updater>, std::string> create(FeedSettings settings,
                                                                       service::http::Client& client,
                                                                       platform::InstallerLauncher& launcher,
                                                                       std::function<void()> end_program);

    asio::awaitable<std::expected<std::optional<Update>, std::string>> check() override;
    asio::awaitable<std::expected<Installed, std::string>> download_and_install(Update update, ChunkFn on_chunk) override;

    FeedUpdater(FeedSettings settings, minisign::PublicKey key, Version current, service::http::Client& client,
                platform::InstallerLauncher& launcher, std::function<void()> end_program);

private:
    asio::awaitable<std::expected<std::string, std::string>> download(const Update& update, const ChunkFn& on_chunk);

    FeedSettings settings_;
    minisign::PublicKey key_;
    Version current_;
    service::http::Client& client_;
    platform::InstallerLauncher& launcher_;
    std::function<void()> end_program_;
};

}  // namespace kavri::updates
