/*
 * Chooses a served file's content type by comparing its first bytes with known signatures, then
 * falling back to a table of name endings. An empty view from the sniffing step means undecided
 * and leads to the fallback. The returned views refer to string literals, so they stay valid after
 * the name and bytes are gone.
 */
#include "assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kavri::assets {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a name shorter than
    // the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower_prefix(std::string_view s, std::size_t n) {
    std::string out(s.substr(0, n));
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes from 0x80 up could become.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Types recognised from the first bytes; nothing for plain text and unknown content.
std::string_view sniff(std::string_view bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size and are skipped. The length test also keeps substr from
    // throwing on content shorter than 8 bytes.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with(bytes, "%PDF-")) return "application/pdf";
    // The explicit length is needed: read as a C string, this literal would end at its leading
    // NUL, and the empty prefix would match everything.
    if (starts_with(bytes, std::string_view("\0asm", 4))) return "application/wasm";
    // HTML is recognised by its leading markup, after any white space.
    const auto first = bytes.find_first_not_of(" \t\r\n\f");
    if (first != std::string_view::npos) {
        // Sixteen characters cover the longer marker, which has 14, without lowering the whole
        // file.
        const std::string head = lower_prefix(bytes.substr(first), 16);
        if (starts_with(head, "<!doctype html") || starts_with(head, "<html")) return "text/html";
    }
    return {};
}

}  // namespace

std::string_view type_by_extension(std::string_view name) {
    struct Kind {
        std::string_view extension, type;
    };
    static constexpr std::array<Kind, 19> kinds{{
        {".html", "text/html"},         {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},    {".css", "text/css"},          {".svg", "image/svg+xml"},
        {".png", "image/png"},          {".webp", "image/webp"},       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},        {".gif", "image/gif"},         {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "application/font-woff"}, {".woff", "application/font-woff"}, {".json", "application/json"},
        {".txt", "text/plain"},         {".mp4", "video/mp4"},         {".mov", "video/quicktime"},
        {".webm", "video/webm"},
    }};
    for (const auto& kind : kinds) {
        // The match is case-sensitive, so "A.PNG" gets the default type. The leading dot keeps
        // ".js" from matching "a.mjs".
        if (ends_with(name, kind.extension)) return kind.type;
    }
    return "application/octet-stream";
}

std::string_view content_type(std::string_view name, std::string_view bytes) {
    if (!ends_with(name, ".svg")) {
        if (auto sniffed = sniff(bytes); !sniffed.empty()) return sniffed;
    }
    return type_by_extension(name);
}

}  // namespace kavri::assets
