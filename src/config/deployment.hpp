#pragma once
// The deployment settings of this build (cmake/settings.cmake). Each program links the one small
// generated translation unit that defines them, so a test build differs from the product only there.
#include <string_view>

namespace kavri::config {

// The Kavri service's built-in address, without a trailing "/": the native default when
// KAVRI_BACKEND is unset, and the only address the pages use (their env.js carries it).
std::string_view service_address();
// The update feed, ending in "/releases/latest.json".
std::string_view update_feed();
// The minisign public key of the releases: the base64 of the key file, 152 characters.
std::string_view release_public_key();

}  // namespace kavri::config
