#pragma once
// The shell's updater as the program uses it: a check of the feed, and the download, verification
// and installation of what it offered.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavri::updates {

// An offered release.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string url;  // the package
    // The update's own request headers for the download (name, value).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string signature;  // the package's detached signature file; empty when the feed gave none
    bool operator==(const Update&) const = default;
};

// Called once per received chunk, in order, before the chunk is kept: its length and the
// package's announced size (none when the server announced none).
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

enum class Installed {
    ProgramEnding,  // the installer has started and the program is being ended with exit code 0
    Returned,       // installed; the caller restarts the program
};

class Updater {
public:
    virtual ~Updater() = default;
    // None when nothing newer is offered; the error is the updater's text.
    virtual asio::awaitable<std::expected<std::optional<Update>, std::string>> check() = 0;
    virtual asio::awaitable<std::expected<Installed, std::string>> download_and_install(Update update,
                                                                                        ChunkFn on_chunk) = 0;
};

// Obtains the updater for this application; the error is the updater's text.
using UpdaterSource = std::function<std::expected<std::shared_ptr<Updater>, std::string>()>;

}  // namespace kavri::updates
