// kavri://localhost/<asset key> serves the embedded store; kavri-asset://localhost/<encoded path>
// serves files of the recordings folder, with byte ranges.
#include "assets/content_type.hpp"
#include "assets/lookup.hpp"
#include "shell/app_impl.hpp"
#include "shell/recordings.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <vector>

namespace kavri::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The single origin that the answers for recordings admit through CORS.
constexpr std::string_view own_origin = "kavri://localhost";

// Every answer of both schemes ends here. The caller keeps its own reference to the stream and
// drops it after the call, while the response holds another for as long as it is being read.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status, const char* reason,
            std::string_view type, const Headers& headers) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    // Headers given to the response replace the ones it would make, its content type among them.
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(soup, name.c_str(), value.c_str());
    // Set after the loop, so that the given type wins over a Content-Type among the headers.
    soup_message_headers_replace(soup, "Content-Type", std::string(type).c_str());
    // The response takes ownership of the header block, so it is not unreferenced here.
    webkit_uri_scheme_response_set_http_headers(response, soup);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Answers from memory. The body moves to a heap string owned by the GBytes, whose free function
// deletes it once the last reader lets go, which may be long after this returns.
void finish_bytes(WebKitURISchemeRequest* request, std::string body, guint status, const char* reason,
                  std::string_view type, const Headers& headers = {}) {
    // Taken before the move below empties the body.
    const auto size = static_cast<gint64>(body.size());
    auto* copy = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish(request, stream, size, status, reason, type, headers);
    g_object_unref(stream);
}

// The path of a request for our own host; nothing for any other host.
std::optional<std::string> own_path(WebKitURISchemeRequest* request, std::string_view scheme) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = fmt::format("{}://localhost", scheme);
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // another host, or a port
    rest = rest.substr(0, rest.find_first_of("?#"));
    return std::string(rest);
}

void serve_store(WebKitURISchemeRequest* request, gpointer data) {
    const auto& store = static_cast<App::Impl*>(data)->options.config.assets;
    auto path = own_path(request, "kavri");
    auto served = path ? assets::serve(store, *path) : std::nullopt;
    if (!served) return finish_bytes(request, "not found", 404, "Not Found", "text/plain");
    finish_bytes(request, std::move(served->bytes), 200, "OK", served->content_type);
}

// Settles the path first, then the size, then the range, and opens the file only for a range that
// can be met. Each way out finishes the request exactly once.
void serve_recording(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scope = static_cast<App::Impl*>(data)->recordings_dir;
    // Sent with refusals too: without the allowed origin, a page's fetch would fail outright
    // instead of seeing the status.
    const Headers cors = {{"Access-Control-Allow-Origin", std::string(own_origin)},
                          {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"}};
    auto path = own_path(request, "kavri-asset");
    if (!path) return finish_bytes(request, "forbidden", 403, "Forbidden", "text/plain", cors);
    auto file = resolve_in_scope(scope, *path);
    if (!file) {
        if (file.error() == ScopeRefusal::missing) {
            return finish_bytes(request, "not found", 404, "Not Found", "text/plain", cors);
        }
        return finish_bytes(request, "forbidden", 403, "Forbidden", "text/plain", cors);
    }
    std::error_code ec;
    // The error_code overload does not throw, so a file that vanished after it was resolved
    // becomes a 404 and no exception passes through WebKit's C callback.
    const std::uint64_t size = std::filesystem::file_size(*file, ec);
    if (ec) return finish_bytes(request, "not found", 404, "Not Found", "text/plain", cors);
    const std::string_view type = assets::type_by_extension(file->string());

    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
    // The result has two layers: an error means a range that cannot be met (416), an empty
    // optional means the whole file (200), and a value holds the first and last byte (206).
    auto range = parse_range(range_header != nullptr ? range_header : "", size);
    Headers headers = cors;
    headers.emplace_back("Accept-Ranges", "bytes");
    if (!range) {
        headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return finish_bytes(request, "", 416, "Range Not Satisfiable", "text/plain", headers);
    }

    GFile* gfile = g_file_new_for_path(file->c_str());
    GFileInputStream* in = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
    if (in == nullptr) return finish_bytes(request, "forbidden", 403, "Forbidden", "text/plain", cors);

    // The whole file is streamed from disk, so its size does not matter for memory.
    if (!range->has_value()) {
        headers.emplace_back("Content-Length", std::to_string(size));
        finish(request, G_INPUT_STREAM(in), static_cast<gint64>(size), 200, "OK", type, headers);
        g_object_unref(in);
        return;
    }
    // A closed range is read into memory, at most 16 MiB of it: a partial answer is allowed.
    constexpr std::uint64_t closed_range_cap = 16u << 20;
    ByteRange r = **range;
    // Only a range that stops before the file's end is capped. In a 100 MiB file, bytes 0-33554431
    // become 0-16777215, and Content-Range below reports the shortened end.
    if (r.last + 1 < size) r.last = std::min(r.last, r.first + closed_range_cap - 1);
    // Both ends are inclusive, so bytes 0-99 are 100 bytes.
    const std::uint64_t length = r.last - r.first + 1;
    headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r.first, r.last, size));
    headers.emplace_back("Content-Length", std::to_string(length));
    if (!g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(r.first), G_SEEK_SET, nullptr, nullptr)) {
        g_object_unref(in);
        return finish_bytes(request, "not found", 404, "Not Found", "text/plain", cors);
    }
    // A range up to the last byte can be streamed after the seek, since the file ends where the
    // answer does. One that stops earlier would run on past its end, hence the copy in memory
    // below.
    if (r.last + 1 == size) {
        finish(request, G_INPUT_STREAM(in), static_cast<gint64>(length), 206, "Partial Content", type, headers);
        g_object_unref(in);
        return;
    }
    std::string body(length, '\0');
    gsize got = 0;
    g_input_stream_read_all(G_INPUT_STREAM(in), body.data(), body.size(), &got, nullptr, nullptr);
    g_object_unref(in);
    body.resize(got);
    finish_bytes(request, std::move(body), 206, "Partial Content", type, headers);
}

}  // namespace

// Both handlers get impl as a bare pointer with no destroy callback, so it must outlive every
// request made through the context.
void register_schemes(App::Impl& impl) {
    webkit_web_context_register_uri_scheme(impl.context, "kavri", serve_store, &impl, nullptr);
    webkit_web_context_register_uri_scheme(impl.context, "kavri-asset", serve_recording, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
    for (const char* scheme : {"kavri", "kavri-asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
}

}  // namespace kavri::shell
