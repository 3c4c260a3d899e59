#pragma once
// The process's HTTP client over libcurl: one multi handle driven by one I/O thread, so every
// request shares one connection cache and no run-time thread blocks while a request waits.
// Each request carries its own total time-out (connect, TLS, send, wait and the whole body).
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::service::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;  // POST: none sends an empty body
    std::chrono::milliseconds timeout{0};  // total; zero means none
    // A connection of its own, closed afterwards (per-call clients and the health probe).
    bool fresh_connection = false;
    // Passwords or tokens ride on this request: it is refused unless it goes over https or to
    // a loopback address, and redirects may not leave https.
    bool carries_secret = false;
    // Plain http only to this machine: the request is refused unless it is https or loopback.
    // (Every redirect of every request is held to that rule.)
    bool https_or_loopback = false;
    // A body that is collected (no Handlers::on_chunk) stops with BodyFailed past this size.
    std::size_t max_body = 16u << 20;
};

// "localhost", ::1 or a numeric address of 127.0.0.0/8; never a name that merely starts so.
bool is_loopback_host(std::string_view host);

// An address as libcurl reads it for a request: the scheme and the host, without userinfo or
// port. None when libcurl would not take it.
struct Address {
    std::string scheme;
    std::string host;
};
std::optional<Address> parse_address(std::string_view url);

// https anywhere, plain http only to this machine.
bool https_or_loopback(const Address& address);
bool https_or_loopback(std::string_view url);

struct Head {
    long status = 0;
    std::vector<Header> headers;  // of the final answer, names as sent
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Response {
    Head head;
    std::string body;  // empty when the body went to Handlers::on_chunk
};

enum class Failure {
    NotSent,     // no connection, TLS, refused, or no head within the time-out
    BodyFailed,  // the head arrived, then the body broke off or ran out of time
    Cancelled,   // the caller dropped the request
};

struct SendError {
    Failure failure = Failure::NotSent;
    std::string text;         // libcurl's description; never holds a header or a body
    std::optional<Head> head; // present for BodyFailed
};

using Result = std::expected<Response, SendError>;

// Called on the client's I/O thread, in order: on_head once, then on_chunk per piece of body.
// Returning false from either stops the transfer (it then ends as Cancelled).
struct Handlers {
    std::function<bool(const Head&)> on_head;
    std::function<bool(std::string_view)> on_chunk;  // absent: the body is collected
};

// Set to true to drop a request in flight.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts a transfer; `done` runs once on the I/O thread.
    void start(Request request, Handlers handlers, CancelFlag cancel, std::function<void(Result)> done);

    // Sends the request; resumes on the awaiting coroutine's executor.
    asio::awaitable<Result> send(Request request, Handlers handlers = {}, CancelFlag cancel = {});

    // How many transfers were started (tests use it to see that nothing was sent).
    std::size_t started() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// The one client of the process, built on first use.
Client& shared_client();

}  // namespace kavri::service::http
