#include "standin/update_feed.hpp"

#include <algorithm>

namespace kavri::standin {

std::string package_path(const Release& release) { return "/releases/kavri-" + release.version + ".run"; }

void publish_release(Standin& standin, const Release& release) {
    nlohmann::json feed = {{"version", release.version}, {"url", standin.base() + package_path(release)}};
    if (release.notes) feed["notes"] = *release.notes;
    if (!release.signature.empty()) feed["signature"] = release.signature;
    standin.script("GET", kFeedPath, Answer::json(200, feed));

    Answer package = Answer::text(200, release.package, "application/octet-stream");
    if (!release.chunk_sizes.empty()) {
        package.body.clear();
        std::size_t at = 0;
        for (std::size_t size : release.chunk_sizes) {
            // Cuts the last piece to what is left: sizes 4 and 4 over 6 bytes give 4, then 2. Only
            // the first piece goes out without the gap.
            const std::size_t n = std::min(size, release.package.size() - at);
            package.chunks.push_back({release.package.substr(at, n), at == 0 ? std::chrono::milliseconds(0) : release.gap});
            at += n;
        }
    }
    standin.script("GET", package_path(release), package);
}

}  // namespace kavri::standin
