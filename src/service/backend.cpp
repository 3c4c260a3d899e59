/*
 * Chooses the service's base address and builds unsent requests on it. backend_request joins the
 * base and the path as plain text, so ids must go through path_segment before they become part of
 * the path.
 */
#include "service/backend.hpp"

#include "config/deployment.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace kavri::service {
namespace {

// Decodes each sequence by its lead byte and rejects stray continuation bytes, cut sequences,
// overlong forms, surrogates and values above 0x10FFFF. An empty string passes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point for each length, indexed by len. The bytes C0 AF decode to 0x2F,
        // below min[2] = 0x80, so this overlong slash is refused.
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace

// The null test must come first, as getenv returns null for an unset variable.
std::string backend_base_from(const char* variable) {
    if (variable == nullptr || *variable == '\0' || !valid_utf8(variable)) return std::string(config::service_address());
    return variable;
}

std::string backend_base() { return backend_base_from(std::getenv("KAVRI_BACKEND")); }

http::Request backend_request(std::string_view method, std::string_view path, std::chrono::milliseconds timeout) {
    http::Request request;
    request.method = std::string(method);
    request.url = backend_base() + std::string(path);
    request.timeout = timeout;
    return request;
}

// Adds a header on each call, so call it once per request.
void attach_json(http::Request& request, std::string body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
}

// Works byte by byte, so a multi-byte character becomes several escapes. For example "a/b.c"
// becomes "a%2Fb%2Ec".
std::string path_segment(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '~';
        // A lone "." or ".." segment would still be resolved, so dots are encoded too.
        if (unreserved) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace kavri::service
