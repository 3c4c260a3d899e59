/*
 * Signs a user in with Google through the system browser and a short-lived HTTP listener on
 * 127.0.0.1. An attempt cancels its predecessor, binds the port, makes a PKCE pair and opens the
 * authorize address, then races the callback against a time limit and a cancel notice. Connections
 * are served side by side and share one Served record, whose first outcome ends the wait. The code
 * is then exchanged together with the verifier, the session is stored, and the browser tab that
 * brought the code gets its page last. The shared state has no lock of its own, so all of this
 * must stay on the attempt's strand.
 */
#include "auth/google.hpp"

#include "auth/signin_client.hpp"
#include "auth/text.hpp"
#include "platform/launcher.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <vector>

namespace kavri::auth {
namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Bounds the single read of a connection; whatever a client sends beyond it is not looked at.
constexpr std::size_t kReadBytes = 8192;
// Connections open at once while waiting for the callback: far above a browser's preconnects.
constexpr std::size_t kOpenConnections = 16;
constexpr auto kCancelPause = std::chrono::milliseconds(50);

// The length libsodium reports includes the terminating NUL, so the buffer is one longer than the
// text and is cut back at the end. 48 bytes need 65 and leave 64 characters; 32 bytes need 44 and
// leave 43.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "+" to a space and "%41" to 4 * 16 + 1 = 65, "A". An escape that is cut short or not
// hexadecimal, such as "%4" or "%zz", stays as literal text.
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out.push_back(' ');
        else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
            // Skips the two digits; the loop's own increment steps past the percent sign.
            i += 2;
        } else out.push_back(s[i]);
    }
    // Repaired only after the whole text is decoded, since one character may be spread over
    // several escapes.
    return lossy_utf8(out);
}

// The request target: the second whitespace-separated word, or "/".
std::string request_target(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < 2) {
        if (std::size_t n = white_space_at(text.substr(i))) {
            i += n;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && white_space_at(text.substr(i)) == 0) ++i;
        words.push_back(text.substr(start, i - start));
    }
    // An empty read has no words and so becomes "/", which serve_connection answers with 404 while
    // the wait goes on.
    return words.size() >= 2 ? std::string(words[1]) : std::string("/");
}

struct ParsedUrl {
    std::string path;
    std::string query;
};

// libcurl needs a full URL, so a fixed origin goes in front of the target. The result is empty
// when the parser refuses it, and a target without a query gives an empty query string.
std::optional<ParsedUrl> parse_loopback_url(const std::string& target) {
    CURLU* u = curl_url();
    std::optional<ParsedUrl> out;
    const std::string url = "http://127.0.0.1" + target;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* path = nullptr;
        char* query = nullptr;
        if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
            out = ParsedUrl{path, ""};
            if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK) out->query = query;
        }
        // ParsedUrl has copied both strings by now. A pointer that was not filled is still null,
        // which curl_free accepts.
        curl_free(path);
        curl_free(query);
    }
    curl_url_cleanup(u);
    return out;
}

// The text goes into the markup unescaped, so it has to be fixed wording such as the two pages
// below. The length header counts the bytes of the finished body.
std::string page_answer(std::string_view text) {
    const std::string body = fmt::format(
        "<!doctype html><meta charset=utf-8><title>Kavri</title><body style=\"font:16px "
        "-apple-system,system-ui,sans-serif;display:grid;place-items:center;height:90vh;color:#222\"><p>{}</p>",
        text);
    return fmt::format("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: {}\r\n"
                       "connection: close\r\n\r\n{}",
                       body.size(), body);
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
constexpr std::string_view kSignedInPage = "You are signed in to Kavri. You can close this tab.";
constexpr std::string_view kFailedPage = "Sign-in did not complete. Return to Kavri to try again.";

// Runs on the attempt's strand: the timer's handler and the read never run at the same time.
// (A plain timer instead of a nested race: nested awaitable races crash in this Asio version.)
asio::awaitable<std::size_t> read_once(tcp::socket& socket, std::array<char, kReadBytes>& buffer,
                                       std::chrono::milliseconds timeout) {
    asio::steady_timer timer(socket.get_executor(), timeout);
    // Shared with the timer's handler, which may already be queued when the read ends and so can
    // run after this coroutine's frame is gone.
    auto read_over = std::make_shared<bool>(false);
    timer.async_wait([&socket, read_over](asio::error_code ec) {
        if (ec || *read_over) return;  // the read ended first; the socket may be gone
        asio::error_code ignored;
        socket.cancel(ignored);  // a silent client counts as an empty request
    });
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), as_tuple(asio::use_awaitable));
    *read_over = true;
    timer.cancel();
    // Timeout, error and a closed connection all come out as zero bytes, so the caller has one
    // case to handle.
    co_return ec ? 0 : n;
}

// The bytes are not copied and must live until the write ends; a temporary built inside the
// awaiting expression does. A failed write is ignored, since the connection closes either way.
asio::awaitable<void> answer_and_close(tcp::socket& socket, std::string_view bytes) {
    (void)co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), as_tuple(asio::use_awaitable));
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    (void)co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

std::optional<tcp::acceptor> bind_listener(asio::any_io_executor executor) {
    tcp::acceptor acceptor(executor);
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), kCallbackPort);
    acceptor.open(endpoint.protocol(), ec);
    // Has to come before the bind to have an effect on it.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::nullopt;
    return acceptor;
}

}  // namespace

// Hashes the verifier's text, not the random bytes behind it, because the text is what the token
// request sends for comparison. The 32-byte digest becomes 43 characters.
std::string challenge_of(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest, sizeof digest);
}

// 48 random bytes make a verifier of 64 characters, within the 43 to 128 that PKCE allows. Taking
// the bytes as a parameter makes the result repeatable for given input.
Pkce pkce_from_bytes(const unsigned char (&random)[48]) {
    Pkce p;
    p.verifier = base64url(random, sizeof random);
    p.challenge = challenge_of(p.verifier);
    return p;
}

std::optional<Pkce> make_pkce() {
    // libsodium returns 1 when it was already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) return std::nullopt;
    unsigned char random[48];
    randombytes_buf(random, sizeof random);
    Pkce p = pkce_from_bytes(random);
    // Unlike a plain memset, this wipe is not dropped by the optimiser.
    sodium_memzero(random, sizeof random);
    return p;
}

// Must agree with the port in bind_listener and the path that serve_connection compares against.
std::string redirect_address() { return fmt::format("http://127.0.0.1:{}/callback", kCallbackPort); }

// Builds the address the browser opens. It carries the challenge, while the verifier stays in the
// process until the token request. An address libcurl cannot parse comes back as its error text.
std::expected<std::string, std::string> authorize_address(std::string_view supabase_url, std::string_view challenge) {
    const std::string base = trim_trailing_slashes(supabase_url) + "/auth/v1/authorize";
    CURLU* u = curl_url();
    const CURLUcode parsed = curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
    if (parsed != CURLUE_OK) {
        curl_url_cleanup(u);
        return std::unexpected(std::string(curl_url_strerror(parsed)));
    }
    const std::string pairs = "provider=google&redirect_to=" + form_urlencode(redirect_address()) +
                              "&code_challenge=" + form_urlencode(challenge) + "&code_challenge_method=s256";
    // The parser checks the address; the query is appended as serialised here, escapes in upper case.
    char* existing = nullptr;
    // Decides the joining character below: "&" when the address already has a query, "?" when it
    // has none.
    const bool has_query = curl_url_get(u, CURLUPART_QUERY, &existing, 0) == CURLUE_OK && existing != nullptr;
    curl_free(existing);
    char* full = nullptr;
    // Starts as the failure and is replaced when libcurl returns the address, so the cleanup below
    // serves both results.
    std::expected<std::string, std::string> out = std::unexpected(std::string("invalid URL"));
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = std::string(full) + (has_query ? "&" : "?") + pairs;
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

// Returns the first match, with names decoded before they are compared. In "a=1&code=x%2By" the
// first piece is passed over and "code" gives "x+y". A name without "=" gives an empty string,
// which callers can tell from the empty optional of an absent name.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // After the last piece the query becomes empty, which ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string key = form_decode(piece.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    }
    return std::nullopt;
}

namespace {

// The connections of one wait, all on the attempt's strand. The first that ends the wait leaves
// its outcome here and stops the accept; the wait then closes the others.
struct Served {
    // Set once: both places that fill it are reached only while it is still empty.
    std::optional<Callback> outcome;
    std::vector<std::shared_ptr<tcp::socket>> open;  // oldest first
    bool over = false;                               // the wait has ended: touch nothing more
};

// Drops the list's reference only; the connection's coroutine holds its own, so the socket object
// outlives this call. A socket already dropped from the list is no error.
void forget(Served& served, const std::shared_ptr<tcp::socket>& socket) {
    std::erase(served.open, socket);
}

void close_socket(tcp::socket& socket) {
    asio::error_code ignored;
    socket.close(ignored);
}

// One connection: a single read, bounded in bytes and time, then judged as the wait's rules say.
asio::awaitable<void> serve_connection(std::shared_ptr<Served> served, std::shared_ptr<tcp::socket> socket,
                                       tcp::acceptor& listener, std::chrono::milliseconds read_timeout) {
    std::array<char, kReadBytes> buffer{};
    const std::size_t n = co_await read_once(*socket, buffer, read_timeout);
    if (served->over) co_return;  // closed with the listener, which may be gone
    const std::string text = lossy_utf8(std::string_view(buffer.data(), n));
    auto url = parse_loopback_url(request_target(text));
    if (!url) {
        // A target that does not parse gets no answer, and the wait continues.
        close_socket(*socket);
        forget(*served, socket);
        co_return;
    }
    if (url->path != "/callback") {
        co_await answer_and_close(*socket, kNotFound);
        // The wait may have ended while the answer was being written, so the flag is checked again
        // after the await.
        if (!served->over) forget(*served, socket);
        co_return;
    }
    // One outcome per wait: a second callback that raced the first is closed unanswered.
    if (served->outcome) {
        close_socket(*socket);
        co_return;
    }
    // A code wins over an error if both are present. Among errors the description is preferred, as
    // it is the more readable of the two.
    auto code = query_value(url->query, "code");
    auto error = query_value(url->query, "error_description");
    if (!error) error = query_value(url->query, "error");
    if (code) {
        // The browser is told it is signed in only once the code was exchanged.
        forget(*served, socket);
        // The socket moves along still open, so that answer_browser can reply after the exchange.
        // It has left the open list, which keeps the end of the wait from closing it.
        served->outcome = Callback{std::move(*code), std::move(*socket)};
    } else {
        // Nothing is left to wait for on a failed callback, so its page goes out now and the
        // outcome carries no socket.
        co_await answer_and_close(*socket, page_answer(kFailedPage));
        // Another connection may have set the outcome, or the wait may have ended, during that
        // write; the first outcome stands.
        if (served->over || served->outcome) co_return;
        forget(*served, socket);
        served->outcome = Callback{std::unexpected(error ? "Google sign-in failed: " + *error : std::string(kNoCodeError)),
                                   std::nullopt};
    }
    asio::error_code ignored;
    // The pending accept completes with an error, which wakes the loop in serve_google_callback.
    // The listener still exists here because the wait is not over.
    listener.cancel(ignored);  // the wait takes the outcome and accepts nothing more
}

}  // namespace

asio::awaitable<Callback> serve_google_callback(tcp::acceptor& listener, std::chrono::milliseconds read_timeout) {
    // Shared ownership, because the detached connection coroutines can outlast this frame and
    // still need to read the over flag.
    auto served = std::make_shared<Served>();
    // However the wait ends (an outcome, a failed accept, or the attempt's race dropping it), the
    // connections still open go with it.
    struct Closer {
        std::shared_ptr<Served> served;
        ~Closer() {
            served->over = true;
            for (auto& socket : served->open) close_socket(*socket);
            served->open.clear();
        }
    } closer{served};
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [accept_error, socket] = co_await listener.async_accept(as_tuple(asio::use_awaitable));
        // Checked before the accept error, since a finished callback cancels the accept and would
        // otherwise be reported as a failure.
        if (served->outcome) co_return std::move(*served->outcome);
        if (accept_error) co_return Callback{std::unexpected(accept_error.message()), std::nullopt};
        // Connections are served side by side, so an idle one (a browser's preconnect) holds up
        // nothing; past the bound the oldest is dropped to make room.
        if (served->open.size() >= kOpenConnections) {
            // With 16 open, the 17th closes the first. Its read then ends with zero bytes, its 404
            // fails on the closed socket and is ignored, and forget finds nothing to remove.
            close_socket(*served->open.front());
            served->open.erase(served->open.begin());
        }
        auto connection = std::make_shared<tcp::socket>(std::move(socket));
        served->open.push_back(connection);
        // The executor is the attempt's strand, so connections interleave only at their awaits.
        // The two shared pointers are passed by value and keep the record and socket alive.
        asio::co_spawn(executor, serve_connection(served, connection, listener, read_timeout), asio::detached);
    }
}

// Does nothing for a callback without a socket, as after a failed sign-in whose page was already
// sent.
asio::awaitable<void> answer_browser(Callback& callback, bool signed_in) {
    if (!callback.browser) co_return;
    co_await answer_and_close(*callback.browser, page_answer(signed_in ? kSignedInPage : kFailedPage));
}

namespace commands {

asio::awaitable<std::expected<Account, std::string>> google_attempt(Auth& auth, Project project);

asio::awaitable<std::expected<Account, std::string>> sign_in_with_google(Auth& auth) {
    auto project = co_await auth_config(auth);
    if (!project) co_return std::unexpected(project.error());

    // Everything of one attempt, its listener and timers included, runs on one strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The attempt sees the strand as its own executor, and the sockets and timers it creates
    // inherit it. The project is moved in so that the spawned coroutine owns it.
    co_return co_await asio::co_spawn(strand, google_attempt(auth, std::move(*project)), asio::use_awaitable);
}

asio::awaitable<std::expected<Account, std::string>> google_attempt(Auth& auth, Project project) {
    // Ends the wait of an earlier attempt, which then reports "Cancelled." This attempt enlists
    // further down, so its own notice does not reach it.
    auth.google_cancel.notify_all();
    co_await sleep_for(kCancelPause);  // lets a cancelled attempt close its listener

    auto executor = co_await asio::this_coro::executor;
    // Bound before the browser opens, so a quick redirect finds the port listening.
    auto listener = bind_listener(executor);
    if (!listener)
        co_return std::unexpected(fmt::format(
            "Port {} is in use, so Google cannot send you back to Kavri. Close whatever is using it and try again.",
            kCallbackPort));
    auto pkce = make_pkce();
    if (!pkce) co_return std::unexpected(std::string("No randomness available."));
    auto address = authorize_address(project.supabase_url, pkce->challenge);
    if (!address) co_return std::unexpected(address.error());
    platform::Launcher* launcher = auth.setup().launcher;
    if (launcher == nullptr || !launcher->open_in_browser(*address))
        co_return std::unexpected(std::string("Could not open the browser for Google sign-in."));

    // Enlisted before the race starts, so a notice that comes between this line and the wait still
    // counts.
    auto waiter = auth.google_cancel.enlist(executor);
    asio::steady_timer limit(executor, auth.setup().google_wait);
    // The first to finish cancels the other two, and the index names it: 0 the callback, 1 the
    // time limit, 2 the cancel notice.
    auto outcome = co_await (serve_google_callback(*listener, auth.setup().callback_read_timeout) ||
                             limit.async_wait(as_tuple(asio::use_awaitable)) || CancelNotice::wait(waiter));
    asio::error_code ignored;
    // Frees the port before the token exchange, so a new attempt can bind it while this one is
    // still talking to the service.
    listener->close(ignored);

    if (outcome.index() == 1)
        co_return std::unexpected(fmt::format("Google sign-in did not come back to Kavri. If the browser ended up on "
                                              "another site, {} is missing from the Supabase redirect URLs.",
                                              redirect_address()));
    if (outcome.index() == 2) co_return std::unexpected(std::string("Cancelled."));
    auto callback = std::get<0>(std::move(outcome));
    // Covers a failed accept as well as an error sent by the service; neither leaves a browser
    // connection to answer.
    if (!callback.code) co_return std::unexpected(callback.code.error());

    // The service checks the verifier against the challenge from the authorize address, so both
    // must come from the same pair.
    auto session = co_await token_request(auth, project, "pkce", pkce_body(*callback.code, pkce->verifier));
    if (!session) {
        co_await answer_browser(callback, false);
        co_return std::unexpected(auth_error_text(session.error()));
    }
    Account account = session->account;
    // Stored before the browser is answered, so the page does not claim a sign-in that Kavri has
    // not recorded yet.
    store_session(auth, std::move(*session));
    co_await answer_browser(callback, true);
    co_return account;
}

}  // namespace commands
}  // namespace kavri::auth
