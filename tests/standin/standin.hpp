#pragma once
// Stand-in for the Kavri service and its hosted sign-in service, for tests only.
//
// One HTTP server on 127.0.0.1 (a given port, or 0 for a free one) that answers every request
// from a script and records every request it received. Both halves live on the same port: the
// default /auth/config answer names the stand-in itself as the sign-in service, so sign-in
// requests arrive here under /auth/v1/.
//
// Scripting, in short:
//   Standin s;                                         // port 0; s.base() = "http://127.0.0.1:P"
//   s.script("GET", "/health", Answer::json(200, {{"ok", true}, ...}));
//   s.script("POST", "/auth/v1/token?grant_type=refresh_token", {a1, a2});  // in turn; last repeats
//   s.script("GET", "/courses/*", ...);                // trailing "*": any path with that prefix
//   Answer a; a.delay = 2s;                            // wait before the head
//   a.chunks = {{"line 1\n", 0ms}, {"line 2\n", 500ms}}; a.cut = true;  // stream, then cut
//   s.requests(), s.count("POST", "/auth/v1/token"), s.connections()
// A rule's path is matched against the request target with its query first, then without it,
// then as a prefix rule. Unscripted requests get the course shelf's answers (courses.hpp), then
// the built-in answers of default_answer();
// anything else is 404 {"detail":"Not Found"}. Every answer carries CORS headers for the origin
// kavri://localhost, and OPTIONS preflights are answered 204.
// The program (standin_main.cpp) serves the same over HTTP control paths under /__standin/.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::standin {

using namespace std::chrono_literals;

struct Chunk {
    std::string data;
    std::chrono::milliseconds delay{0};  // pause before this chunk is written
};

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/json";
    std::string body;                    // sent whole, with a length, unless chunks are given
    std::vector<Chunk> chunks;           // a chunked body written piece by piece
    std::chrono::milliseconds delay{0};  // pause before the head
    bool cut = false;                    // with chunks: close the connection instead of ending the body

    static Answer json(int status, const nlohmann::json& body);
    static Answer text(int status, std::string body, std::string content_type = "text/plain");
    // Streamed lines: each JSON value on its own line, `gap` apart.
    static Answer lines(const std::vector<nlohmann::json>& values, std::chrono::milliseconds gap = 0ms);
};

struct Recorded {
    std::string method;
    std::string target;  // path with "?query" when there was one
    std::string path;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    int remote_port = 0;  // one per TCP connection
    std::optional<std::string> header(std::string_view lower_name) const;
    nlohmann::json json() const;  // the body parsed, or null
};

class Standin {
public:
    explicit Standin(int port = 0);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    int port() const;
    std::string base() const;  // "http://127.0.0.1:PORT"

    void script(std::string method, std::string path, Answer answer);
    void script(std::string method, std::string path, std::vector<Answer> answers);
    // Scripts from JSON: [{"method","path","answers":[{status, body | json, headers{}, content_type,
    // delay_ms, chunks:[{data, delay_ms}], cut}]}].
    void script_json(const nlohmann::json& rules);
    void clear_script();

    std::vector<Recorded> requests() const;
    // Requests whose target (with the query) starts with `target_prefix`.
    std::vector<Recorded> requests(std::string_view method, std::string_view target_prefix) const;
    std::size_t count(std::string_view method, std::string_view target_prefix) const;
    std::size_t connections() const;  // distinct client connections seen
    void clear_requests();

    // The answer given to a request that no rule matches.
    Answer default_answer(const std::string& method, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

nlohmann::json requests_to_json(const std::vector<Recorded>& requests);

}  // namespace kavri::standin
