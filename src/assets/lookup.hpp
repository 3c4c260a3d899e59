#pragma once

#include "assets/store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kavri::assets {

struct Served {
    std::string key;  // the asset key that was found
    std::string bytes;
    std::string_view content_type;
};

// Serves a request path of the kavri:// scheme from the store: strips one trailing "/",
// percent-decodes, falls back to ".html", "/index.html" and "index.html"; nothing when no entry
// is found. Never reads a file from disk.
std::optional<Served> serve(const Store& store, std::string_view request_path);

// Percent-decodes `text`; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);
// Percent-decodes `text` byte for byte (file names need not be UTF-8).
std::string percent_decode(std::string_view text);

}  // namespace kavri::assets
