#pragma once
// The update feed: one JSON document naming the latest release.
//
//   {"version": "1.4.18",                  required, a semantic version
//    "notes": "What changed",              optional text (null or absent: none)
//    "url": "https://…/kavri-1.4.18.run",  required, the package
//    "signature": "<base64>"}              the base64 of the package's minisign signature file
//
// Other keys are ignored. A release is offered only when its version is newer than the running
// one; the feed gives no request headers for the download.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/updater.hpp"
#include "updates/version.hpp"

namespace kavri::updates {

std::expected<std::optional<Update>, std::string> read_feed(std::string_view text, const Version& current);

}  // namespace kavri::updates
