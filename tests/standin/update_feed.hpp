#pragma once
// The stand-in's update feed: "/releases/latest.json" naming a package served by the same
// stand-in, with its signature as the feed carries it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin.hpp"

namespace kavri::standin {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string package;    // the package's bytes
    std::string signature;  // as the feed carries it; empty: the feed gives none
    // Given: the package is sent chunked (no Content-Length), in pieces of these sizes, `gap` apart.
    std::vector<std::size_t> chunk_sizes;
    std::chrono::milliseconds gap{0};
};

inline constexpr const char* kFeedPath = "/releases/latest.json";

// The package's path on the stand-in.
std::string package_path(const Release& release);

// Scripts GET of the feed and of the package; `base` is the stand-in's own address.
void publish_release(Standin& standin, const Release& release);

}  // namespace kavri::standin
