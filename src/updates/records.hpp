#pragma once
// The update check's result and the download's progress.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "wire/codec.hpp"

namespace kavri::updates {

// The result of `check_for_update` and the payload of `update-available`.
struct UpdateInfo {
    std::string current;
    std::optional<std::string> available;  // null when up to date
    std::string notes;
    bool operator==(const UpdateInfo&) const = default;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("current", &UpdateInfo::current),
                          optional("available", &UpdateInfo::available),
                          required("notes", &UpdateInfo::notes)};
    }
};

// The payload of `update-progress`.
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // null when the server gave no length
    bool operator==(const DownloadProgress&) const = default;
    static constexpr auto fields() {
        using namespace wire::rules;
        return std::tuple{required("downloaded", &DownloadProgress::downloaded),
                          optional("total", &DownloadProgress::total)};
    }
};

}  // namespace kavri::updates
