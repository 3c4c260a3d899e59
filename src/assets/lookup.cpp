/*
 * Turns a request path into an asset. The path is trimmed, percent-decoded and repaired to valid
 * UTF-8, then tried as a series of keys until the store yields bytes, whose type is then
 * determined.
 */
#include "assets/lookup.hpp"

#include "assets/content_type.hpp"
#include "wire/utf8.hpp"

namespace kavri::assets {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape stays as written, so "%4" and "%zz" pass through. "%41"
        // gives 4 * 16 + 1 = 65, "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Decoded output is not scanned again: "%2541" becomes "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    const std::string raw = percent_decode(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* end = bytes + raw.size();
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t n = bytes[i] < 0x80 ? 1 : wire::utf8_sequence_length(bytes + i, end);
        if (n == 0) {
            // One replacement character stands for one bad byte, and decoding resumes at the very
            // next byte.
            out += "\xef\xbf\xbd";
            ++i;
        } else {
            out.append(raw, i, n);
            i += n;
        }
    }
    return out;
}

std::optional<Served> serve(const Store& store, std::string_view request_path) {
    std::string_view path = request_path;
    // Trimming precedes decoding, so a trailing "%2F" is not removed here.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    // "/help/" tries "/help", "/help.html", "/help/index.html" and then "/index.html", so an
    // unknown path still gets the start page if the store has one.
    const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        if (!store.contains(key)) continue;
        auto bytes = store.get(key);
        if (!bytes) continue;  // an entry that does not decompress counts as absent
        const auto type = content_type(key, *bytes);
        return Served{key, std::move(*bytes), type};
    }
    return std::nullopt;
}

}  // namespace kavri::assets
