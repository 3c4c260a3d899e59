#pragma once
// What the updater checks of a downloaded package before anything of it is written or run.
#include <expected>
#include <string>
#include <string_view>

#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace kavri::updates {

// The package must carry a signature by `key`; with `versions_required` its trusted comment must
// also state exactly the offered version, so that an older signed package cannot pass for a newer one.
std::expected<void, std::string> verify_package(const minisign::PublicKey& key, const Update& update,
                                                std::string_view package, bool versions_required);

// The standard reason phrase of an HTTP status code; empty for an unknown code.
std::string_view reason_phrase(long status);

}  // namespace kavri::updates
