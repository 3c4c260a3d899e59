/*
 * Runs an HTTP server on the loopback address that plays the service for tests. A request is
 * logged first, then handled as a control request if its path is under /__standin/, or else
 * answered by the first source that knows it: the test's scripted rules, the course shelf, then
 * the built-in defaults. Handlers run on the server's threads while tests call the public methods
 * from theirs, so the rules, the log and the stop flag share one mutex. Waits inside a handler
 * watch the stop flag, so that shutting down does not have to sit out a scripted delay.
 */
#include "standin/standin.hpp"

#include "standin/coaching.hpp"
#include "standin/courses.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kavri::standin {
namespace {

// Answers carry the cross-origin header for this origin alone, so a browser engine will not let
// pages of another origin read them.
constexpr std::string_view kOrigin = "kavri://localhost";

// The published course that is always on the shelf.
const nlohmann::json kFixedCard = {{"id", "course-1"}, {"title", "Rename a layer"}, {"app", "Sketcher"},
                                   {"summary", "Find the layer panel and rename a layer."}, {"step_count", 3}};

// The unsigned char matters: tolower is undefined for the negative values a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string target_of(const httplib::Request& req) {
    // httplib splits the target; rebuild the query in its original order and spelling.
    auto q = req.target.find('?');
    if (q == std::string::npos) return req.path;
    // The path is httplib's decoded one and the query is the raw text, so a scripted target must
    // be written the same way to match.
    return req.path + req.target.substr(q);
}

}  // namespace

Answer Answer::json(int status, const nlohmann::json& body) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::text(int status, std::string body, std::string content_type) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(content_type);
    return a;
}

// Each value becomes one line with its own newline, sent as a separate chunk. The first goes out
// at once and the gap precedes each later one. An empty list gives no chunks, so the answer is
// sent as an ordinary empty body.
Answer Answer::lines(const std::vector<nlohmann::json>& values, std::chrono::milliseconds gap) {
    Answer a;
    a.content_type = "application/x-ndjson";
    for (std::size_t i = 0; i < values.size(); ++i) a.chunks.push_back({values[i].dump() + "\n", i == 0 ? 0ms : gap});
    return a;
}

// Names are stored in lower case, so one asked for with capitals is not found.
std::optional<std::string> Recorded::header(std::string_view lower_name) const {
    auto it = headers.find(std::string(lower_name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// A body that is not JSON gives a discarded value instead of an exception.
nlohmann::json Recorded::json() const { return nlohmann::json::parse(body, nullptr, false); }

// The mutex guards stopping, rules, log and remote_ports. The token counter is atomic because it
// is raised without the lock, and the shelf has a lock of its own.
struct Standin::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false;
    // answers is never empty, since script() turns an empty list away; scripted() relies on that
    // when it takes size() - 1. next is the place of the answer to give next.
    struct Rule {
        std::string method;
        std::string path;
        std::vector<Answer> answers;
        std::size_t next = 0;
    };
    std::vector<Rule> rules;
    std::vector<Recorded> log;
    std::set<int> remote_ports;
    std::atomic<int> token_serial{0};
    CourseShelf shelf;

    // Waits, but wakes at once when the server stops.
    bool pause(std::chrono::milliseconds ms) {
        // True means the wait ran its full time, false that the server is stopping. A zero delay
        // returns at once without looking at the flag.
        if (ms.count() <= 0) return true;
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, hence the negation. The mutex is released while
        // waiting, so a delayed answer does not hold up other requests.
        return !stop_cv.wait_for(lock, ms, [&] { return stopping; });
    }

    // Tries three passes from the most exact to the loosest: the full target with its query, the
    // path alone, then prefixes ending in '*'. For "/library?show=mine", a rule with that whole
    // target wins over one for "/library", whichever was scripted first. Within a pass, the
    // earlier rule wins.
    std::optional<Answer> scripted(const std::string& method, const std::string& target, const std::string& path) {
        std::lock_guard lock(mutex);
        auto take = [](Rule& r) {
            // Answers are given in order and the last one repeats. With A and B, next goes 0, 1, 2
            // and then stays, which gives A, B, B and so on.
            Answer a = r.answers[std::min(r.next, r.answers.size() - 1)];
            if (r.next < r.answers.size()) ++r.next;
            return a;
        };
        for (auto& r : rules) if (r.method == method && r.path == target) return take(r);
        for (auto& r : rules) if (r.method == method && r.path == path) return take(r);
        for (auto& r : rules) {
            if (r.method != method || r.path.empty() || r.path.back() != '*') continue;
            if (target.starts_with(std::string_view(r.path).substr(0, r.path.size() - 1))) return take(r);
        }
        return std::nullopt;
    }

    void record(const httplib::Request& req) {
        Recorded r;
        r.method = req.method;
        r.target = target_of(req);
        r.path = req.path;
        for (const auto& [k, v] : req.headers) r.headers.emplace(lower(k), v);
        r.body = req.body;
        r.remote_port = req.remote_port;
        // The entry is built before the lock is taken, so the lock covers only the two inserts.
        std::lock_guard lock(mutex);
        remote_ports.insert(req.remote_port);
        log.push_back(std::move(r));
    }

    void serve(const httplib::Request& req, httplib::Response& res, Standin& owner) {
        // Recorded before it is answered, so a test that has its reply will find the request in
        // the log. Control requests are logged too.
        record(req);
        const std::string target = target_of(req);
        if (req.path.starts_with("/__standin/")) {
            control(req, res, owner);
            return;
        }
        Answer a;
        const auto q = req.target.find('?');
        const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
        // The order matters: a script can override the shelf, and the shelf gets a course it holds
        // before the defaults answer for whatever id is asked.
        if (auto s = scripted(req.method, target, req.path)) a = std::move(*s);
        else if (auto c = shelf.answer(req.method, req.path, query, req.body, kFixedCard)) a = std::move(*c);
        else a = owner.default_answer(req.method, req.path);
        // When the server stops during the delay, the handler leaves without setting the answer.
        if (!pause(a.delay)) return;
        res.status = a.status;
        for (const auto& [k, v] : a.headers) res.set_header(k, v);
        // Once an answer has chunks, its body is not used.
        if (a.chunks.empty()) {
            res.set_content(a.body, a.content_type);
            return;
        }
        // httplib calls the provider after this function has returned and a is gone, so the chunks
        // and the position live in shared pointers. They also keep the lambda copyable, as
        // std::function requires.
        auto chunks = std::make_shared<std::vector<Chunk>>(std::move(a.chunks));
        auto next = std::make_shared<std::size_t>(0);
        const bool cut = a.cut;
        // Called again and again, sending one chunk per call. The stream ends with done() once the
        // chunks run out, while returning false breaks the connection off.
        res.set_chunked_content_provider(a.content_type, [this, chunks, next, cut](size_t, httplib::DataSink& sink) {
            if (*next >= chunks->size()) {
                if (cut) return false;  // drop the connection without the closing chunk
                sink.done();
                return true;
            }
            const std::size_t index = (*next)++;
            const Chunk& c = (*chunks)[index];
            if (!pause(c.delay)) return false;
            const bool written = sink.write(c.data.data(), c.data.size());
            // When each piece went out, on the monotonic clock, for benchmarks to line up with
            // what the screen showed.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("sent chunk %zu %.3f\n", index, std::chrono::duration<double, std::milli>(now).count());
            std::fflush(stdout);
            return written;
        });
    }

    void control(const httplib::Request& req, httplib::Response& res, Standin& owner) {
        if (req.path == "/__standin/requests") {
            // This is a copy made under the lock, so turning a long log into text does not block
            // other requests.
            auto all = owner.requests();
            // A binary body (an uploaded video) is shown with its invalid bytes replaced.
            res.set_content(requests_to_json(all).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            "application/json");
        } else if (req.path == "/__standin/script" && req.method == "POST") {
            auto rules_json = nlohmann::json::parse(req.body, nullptr, false);
            if (!rules_json.is_array()) {
                res.status = 400;
                res.set_content(R"({"detail":"script must be a JSON array"})", "application/json");
                return;
            }
            owner.script_json(rules_json);
            res.status = 204;
        } else if (req.path == "/__standin/reset" && req.method == "POST") {
            // Clears the rules and the log. Courses on the shelf and the token counter carry on,
            // so ids and tokens do not start again from 1.
            owner.clear_script();
            owner.clear_requests();
            res.status = 204;
        } else {
            res.status = 404;
        }
    }
};

Standin::Standin(int port) : impl_(std::make_unique<Impl>()) {
    auto& s = impl_->server;
    // The handlers keep this object's address, so it must stay in place while the server runs.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res, *this); };
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Delete(".*", handler);
    // Preflight requests are logged but skip the rules, so a script for OPTIONS has no effect.
    s.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
        impl_->record(req);
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "authorization, content-type, apikey, x-upsert");
        res.set_header("Access-Control-Max-Age", "600");
    });
    // Runs after the handlers, so scripted and built-in answers get the header alike. Vary tells
    // caches that the answer depends on who asks.
    s.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Origin") == kOrigin) {
            res.set_header("Access-Control-Allow-Origin", std::string(kOrigin));
            res.set_header("Vary", "Origin");
        }
    });
    // Short, because stopping the server waits for idle keep-alive connections to time out.
    s.set_keep_alive_timeout(1);
    // httplib closes a connection after this many requests; a low limit would force new
    // connections and raise the number that connections() reports.
    s.set_keep_alive_max_count(1000);
    // The library's default shares the port (SO_REUSEPORT): two stand-ins on the test build's one
    // port would then split its connections between them. Address reuse alone lets a second one
    // fail to bind, so it waits its turn.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 asks the system for a free port. A failed bind gives -1 in both forms, so one check
    // below covers them.
    impl_->port = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0) throw std::runtime_error("stand-in: cannot bind 127.0.0.1:" + std::to_string(port));
    // The bind has already happened on the calling thread, so port() is known and a failure
    // reaches the caller as an exception. Only the accept loop runs on the new thread.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Bounded wait until the accept loop runs.
    for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

Standin::~Standin() {
    {
        // The flag is set under the lock, so a handler about to wait cannot miss it between its
        // check and its sleep. Handlers are woken before the join, which would otherwise last as
        // long as their delays.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int Standin::port() const { return impl_->port; }
std::string Standin::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Standin::script(std::string method, std::string path, Answer answer) {
    script(std::move(method), std::move(path), std::vector<Answer>{std::move(answer)});
}

void Standin::script(std::string method, std::string path, std::vector<Answer> answers) {
    // An empty list changes nothing: an earlier rule for the same method and path stays in force.
    if (answers.empty()) return;
    std::lock_guard lock(impl_->mutex);
    auto& rules = impl_->rules;
    // A new script replaces the old one for the same method and path and starts at its first
    // answer. This must run before the next line moves method and path away.
    std::erase_if(rules, [&](const Impl::Rule& r) { return r.method == method && r.path == path; });
    rules.push_back({std::move(method), std::move(path), std::move(answers), 0});
}

// Reads the same rules from JSON and hands them on one at a time, each under its own lock, so a
// request may arrive between two of them. A rule without a method or path means GET and "/", and
// one without answers is passed over.
void Standin::script_json(const nlohmann::json& rules) {
    for (const auto& rule : rules) {
        std::vector<Answer> answers;
        for (const auto& j : rule.value("answers", nlohmann::json::array())) {
            Answer a;
            a.status = j.value("status", 200);
            // If both are given, "json" wins over "body".
            if (j.contains("json")) a.body = j["json"].dump();
            else a.body = j.value("body", std::string());
            a.content_type = j.value("content_type", std::string("application/json"));
            a.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
            a.cut = j.value("cut", false);
            // Kept in a variable because items() refers to the object it walks; a temporary would
            // be gone before the loop ran.
            const nlohmann::json headers = j.value("headers", nlohmann::json::object());
            for (const auto& [k, v] : headers.items()) a.headers.emplace_back(k, v.get<std::string>());
            for (const auto& c : j.value("chunks", nlohmann::json::array()))
                a.chunks.push_back({c.value("data", std::string()), std::chrono::milliseconds(c.value("delay_ms", 0))});
            answers.push_back(std::move(a));
        }
        script(rule.value("method", std::string("GET")), rule.value("path", std::string("/")), std::move(answers));
    }
}

void Standin::clear_script() {
    std::lock_guard lock(impl_->mutex);
    impl_->rules.clear();
}

std::vector<Recorded> Standin::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// The prefix is compared with the target, query included, so "/library" also finds
// "/library?show=mine". An empty prefix finds every request of the method.
std::vector<Recorded> Standin::requests(std::string_view method, std::string_view target_prefix) const {
    std::vector<Recorded> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& r : impl_->log)
        if (r.method == method && r.target.starts_with(target_prefix)) out.push_back(r);
    return out;
}

std::size_t Standin::count(std::string_view method, std::string_view target_prefix) const {
    // Takes no lock here, because requests() takes it and the mutex cannot be locked twice by one
    // thread.
    return requests(method, target_prefix).size();
}

// Requests over one kept-alive connection share the client's port, so the number of different
// ports stands for the number of connections.
std::size_t Standin::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->remote_ports.size();
}

void Standin::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    // A connection still open is counted again with its next request.
    impl_->remote_ports.clear();
}

// Tried last. Coaching replies come first, then the account and sign-in endpoints, and what
// remains gets a 404, so a request nobody planned for shows up as an error.
Answer Standin::default_answer(const std::string& method, const std::string& path) const {
    using nlohmann::json;
    if (auto coaching = coaching_answer(method, path)) return *coaching;
    const json user = {{"id", "user-1"}, {"email", "ada@example.com"}};
    auto token = [&] {
        // Each token pair gets a new number, so a test can tell a refreshed token from the one
        // before.
        const int n = ++impl_->token_serial;
        return Answer::json(200, {{"access_token", "standin-access-" + std::to_string(n)},
                                  {"refresh_token", "standin-refresh-" + std::to_string(n)},
                                  {"token_type", "bearer"},
                                  {"expires_in", 3600},
                                  {"user", user}});
    };
    if (method == "GET") {
        // Names this server as the sign-in service too, so those requests come back here and land
        // in the log.
        if (path == "/auth/config") return Answer::json(200, {{"supabase_url", base()}, {"anon_key", "test-anon"}});
        if (path == "/health") return Answer::json(200, {{"ok", true}, {"model", "standin"}, {"prompt_version", "test"}});
        if (path == "/me") return Answer::json(200, user);
        if (path.starts_with("/courses/")) return Answer::json(200, {{"course", kFixedCard}, {"doc", {{"steps", json::array()}}}});
    }
    if (method == "POST") {
        if (path == "/auth/v1/token" || path == "/auth/v1/signup") return token();
        if (path == "/auth/v1/recover") return Answer::json(200, json::object());
        if (path == "/auth/v1/logout") return Answer::text(204, "");
        if (path == "/ground/stream")
            return Answer::lines({{{"type", "say"}, {"text", "Here it is."}},
                                  {{"type", "done"}, {"result", {{"found", false}, {"say", "Here it is."}}}}});
        if (path == "/teach" || path == "/check-attempt" || path == "/explore" || path.starts_with("/create"))
            return Answer::json(200, json::object());
    }
    return Answer::json(404, {{"detail", "Not Found"}});
}

// body_bytes is the size as received, which stays right even when invalid bytes are replaced in
// the printed body. Entries with the same connection number came from the same client port.
nlohmann::json requests_to_json(const std::vector<Recorded>& requests) {
    auto out = nlohmann::json::array();
    for (const auto& r : requests) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        out.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body},
                       {"body_bytes", r.body.size()}, {"connection", r.remote_port}});
    }
    return out;
}

}  // namespace kavri::standin
