/*
 * Runs HTTP transfers through libcurl on one background thread per Client and hands each result to
 * a callback or a waiting coroutine. A call to send or start builds a Transfer, which the Engine
 * checks and configures on the calling thread, then queues under a mutex. The client thread takes
 * it from the queue, drives it, and calls the request's handlers as headers and body arrive. When
 * it ends, the result goes to its done callback, which for send posts back to the coroutine's
 * executor. Plain http to other machines is refused where a request asks for that or carries a
 * secret, and on every redirect.
 */
#include "service/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace kavri::service::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;
constexpr long kKeepAliveSeconds = 60;
// With no transfer under way the client thread waits this long at most between wake-ups.
constexpr int kIdlePollMs = 60000;

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter because tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// A parsed address; the request is made from this very handle, so the rule and the request see
// the same host.
struct Url {
    // Owned by this object and freed in the destructor, hence no copies. It can be null when
    // memory runs out, which apply reports.
    CURLU* handle = curl_url();
    Url() = default;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    ~Url() { curl_url_cleanup(handle); }

    // As libcurl reads an address given as a request's URL.
    CURLUcode set(const std::string& url) { return apply(url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME); }
    // As libcurl reads a redirect's Location: a relative one is resolved against the address held.
    CURLUcode follow(const std::string& location) { return apply(location, CURLU_URLENCODE | CURLU_ALLOW_SPACE); }

    // On failure the caller must not go on to use the address.
    CURLUcode apply(const std::string& url, unsigned int flags) {
        if (handle == nullptr) return CURLUE_OUT_OF_MEMORY;
        return curl_url_set(handle, CURLUPART_URL, url.c_str(), flags);
    }

    // Empty unless both scheme and host are present. Both strings are libcurl's allocations and
    // are freed on every path; curl_free accepts the null left by a failed read.
    std::optional<Address> address() const {
        char* scheme = nullptr;
        char* host = nullptr;
        std::optional<Address> parts;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            parts = Address{scheme, host};
        }
        curl_free(scheme);
        curl_free(host);
        return parts;
    }
};

bool is_plain_loopback(const std::optional<Address>& a) { return a && a->scheme == "http" && is_loopback_host(a->host); }

}  // namespace

// An address without a scheme gets a guessed one, so a bare host name normally counts as http and
// then passes https_or_loopback just when it is a loopback host.
std::optional<Address> parse_address(std::string_view url) {
    Url parsed;
    if (parsed.set(std::string(url)) != CURLUE_OK) return std::nullopt;
    return parsed.address();
}

bool https_or_loopback(const Address& address) {
    return address.scheme == "https" || (address.scheme == "http" && is_loopback_host(address.host));
}

bool https_or_loopback(std::string_view url) {
    auto address = parse_address(url);
    return address && https_or_loopback(*address);
}

// An IPv6 host comes out of libcurl's parser in brackets, so both spellings are accepted.
bool is_loopback_host(std::string_view host) {
    if (iequals(host, "localhost") || host == "[::1]" || host == "::1") return true;
    // Only a numeric address: a name such as "127.0.0.1.example.com" is resolved elsewhere.
    in_addr address{};
    const std::string text(host);
    // ntohl puts the first octet in the top byte, so the shift by 24 leaves 127 for the whole
    // 127.x.x.x block. Text that is not a full dotted address makes inet_pton return 0.
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Names match without regard to case, and the first of several equal headers wins.
std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return h.value;
    return std::nullopt;
}

// One request from start to result. libcurl keeps raw pointers to this object, its error buffer,
// header list and body, so it lives behind a unique_ptr and must not move in memory. After it is
// queued, the client thread alone uses it, and ownership passes from pending to running to finish.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    Url url;
    Request request;
    Handlers handlers;
    CancelFlag cancel;
    std::function<void(Result)> done;
    Head block;  // the header block being read
    // The first Location of the block; end_of_block needs it to tell whether a 3xx will be
    // followed.
    std::optional<std::string> block_location;
    long redirects_seen = 0;
    // Set once the final head is complete. It lets outcome tell a failure while reading the body
    // from one before any answer.
    bool head_done = false;
    bool stopped_by_caller = false;
    bool body_too_long = false;
    bool redirect_refused = false;
    std::string body;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // The easy handle goes first, because it still refers to the header list, and to url, which is
    // destroyed after this body has run.
    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
    }

    // A request without a flag cannot be cancelled this way.
    bool cancelled() const { return cancel && cancel->load(); }

    // Called by libcurl once per header line. Returning anything but n aborts the transfer, which
    // is how a refusal in end_of_block takes effect.
    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        // A status line opens a new block, so headers of an earlier redirect or interim answer do
        // not leak into the final head.
        if (line.starts_with("HTTP/")) {
            t->block = Head{};
            t->block_location.reset();
            return n;
        }
        if (trim(line).empty()) return t->end_of_block() ? n : 0;
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            Header h{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
            if (iequals(h.name, "location") && !t->block_location) t->block_location = h.value;
            t->block.headers.push_back(std::move(h));
        }
        return n;
    }

    // A block ends the head unless curl goes on: an interim 1xx, or a redirect it will follow.
    bool end_of_block() {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return true;
        // redirects_seen keeps this in step with libcurl's own limit. After 10 followed redirects
        // an eleventh is treated as the final head, and libcurl then fails the transfer for too
        // many redirects.
        const bool followed = code >= 300 && code < 400 && code != 304 && block_location &&
                              redirects_seen < kMaxRedirects;
        if (followed) {
            // Checked while the redirect's headers are being read, so a refusal stops the transfer
            // before any request goes to the target.
            if (!redirect_allowed()) {
                redirect_refused = true;
                return false;
            }
            ++redirects_seen;
            return true;
        }
        // Set before on_head runs, so a handler that stops the transfer here has already seen the
        // complete head.
        block.status = code;
        head_done = true;
        if (handlers.on_head && !handlers.on_head(block)) {
            stopped_by_caller = true;
            return false;
        }
        return true;
    }

    // Where libcurl is about to go, resolved from the current address as libcurl resolves it:
    // https anywhere, plain http only to this machine.
    bool redirect_allowed() const {
        char* current = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) return false;
        Url next;
        if (next.set(current) != CURLUE_OK) return false;
        // A relative Location such as "/y" keeps the current scheme and host, so it must be
        // resolved before the rule can judge it.
        if (next.follow(*block_location) != CURLUE_OK) return false;
        auto address = next.address();
        return address && https_or_loopback(*address);
    }

    // Returning 0 for a non-empty chunk makes libcurl fail the transfer; the flags set here tell
    // outcome why. Cancellation is tested first, so no chunk is delivered once it has been
    // noticed.
    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (t->cancelled()) {
            t->stopped_by_caller = true;
            return 0;
        }
        if (t->handlers.on_chunk) {
            if (!t->handlers.on_chunk(std::string_view(data, n))) {
                t->stopped_by_caller = true;
                return 0;
            }
        } else {
            // Written as a subtraction so that it cannot overflow; body never grows past max_body,
            // so it cannot wrap either. With max_body 10 and 8 bytes held, a chunk of 2 fits,
            // while one of 3 ends the transfer with the 8 bytes kept.
            if (n > t->request.max_body - t->body.size()) {
                t->body_too_long = true;
                return 0;
            }
            t->body.append(data, n);
        }
        return n;
    }

    // Catches cancellation while no body bytes arrive, for example during connecting or waiting
    // for the answer. A non-zero return aborts the transfer.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        if (t->cancelled()) {
            t->stopped_by_caller = true;
            return 1;
        }
        return 0;
    }

    // The order of the tests sets the meaning. Cancellation comes first, so a transfer that timed
    // out after its flag was raised is still reported as cancelled. Failures after the final head
    // carry that head, which lets a caller judge the status although the body is missing. This
    // moves out of the transfer, so call it once.
    Result outcome(CURLcode code) {
        if (code == CURLE_OK && !stopped_by_caller) return Response{std::move(block), std::move(body)};
        SendError error;
        // libcurl's buffer holds the more detailed text but may be empty, and then the general
        // text for the code is used.
        error.text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        if (stopped_by_caller || cancelled()) {
            error.failure = Failure::Cancelled;
            error.text = "the request was dropped";
        } else if (redirect_refused) {
            error.text = "a redirect to plain http outside this machine was refused";
        } else if (body_too_long) {
            error.failure = Failure::BodyFailed;
            error.text = "the answer is longer than " + std::to_string(request.max_body) + " bytes";
            error.head = block;
        } else if (head_done) {
            error.failure = Failure::BodyFailed;
            error.head = block;
        }
        return std::unexpected(std::move(error));
    }
};

// The worker behind a Client. The mutex guards pending and stopping, which callers and the client
// thread share; running belongs to the client thread alone and needs no lock.
struct Client::Engine {
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> pending;
    std::vector<std::unique_ptr<Transfer>> running;
    bool stopping = false;
    // Counts each request handed to add, including those refused before they are sent.
    std::atomic<std::size_t> started{0};
    std::thread thread;

    Engine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi = curl_multi_init();
        if (multi == nullptr) {
            std::fputs("the TLS backend is compiled in, so building a client cannot fail\n", stderr);
            std::abort();
        }
        // Started last, once multi exists, because loop uses it at once.
        thread = std::thread([this] { loop(); });
    }

    // Blocks until the client thread has ended. The wake-up is needed because an idle thread could
    // otherwise sleep for up to kIdlePollMs, and multi may be freed only after the join.
    ~Engine() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
    }

    // Returns a failure when the request must not go out at all.
    std::optional<SendError> configure(Transfer& t) {
        const Request& r = t.request;
        if (const CURLUcode parsed = t.url.set(r.url); parsed != CURLUE_OK) {
            return SendError{Failure::NotSent, curl_url_strerror(parsed), std::nullopt};
        }
        // Judged before an easy handle exists, so a refused request opens no connection. An
        // address without scheme or host counts as not allowed.
        const auto address = t.url.address();
        const bool allowed = address && https_or_loopback(*address);
        if (r.carries_secret && !allowed) {
            return SendError{Failure::NotSent, "credentials are sent over https only", std::nullopt};
        }
        if (r.https_or_loopback && !allowed) {
            return SendError{Failure::NotSent, "plain http is used only on this machine", std::nullopt};
        }
        CURL* e = curl_easy_init();
        if (e == nullptr) return SendError{Failure::NotSent, "could not create a transfer", std::nullopt};
        t.easy = e;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        // The handle is used by reference and not copied, so t.url must outlive the easy handle.
        curl_easy_setopt(e, CURLOPT_CURLU, t.url.handle);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Plain http redirects are kept for loopback stand-ins only; each target is checked too.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, is_plain_loopback(address) ? "http,https" : "https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        // Keeps libcurl from using signals for time-outs, which is not sound in a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
        // A zero time-out leaves libcurl's default, which is no limit on the whole transfer.
        if (r.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
        if (r.fresh_connection) {
            // The first option avoids an existing connection, the second closes the new one
            // afterwards instead of keeping it for later requests.
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // libcurl does not call the progress function unless this is switched to 0, and cancelling
        // a silent transfer depends on that call.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The body stays in the transfer until it ends, so it is sent from where it is: a
            // copy of a picture's body cost a fresh allocation and up to 3 ms.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
            // An empty string stands for no body, because with a null pointer libcurl would ask
            // its read callback for data.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
        } else if (r.method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        for (const auto& h : r.headers) t.header_list = curl_slist_append(t.header_list, (h.name + ": " + h.value).c_str());
        // Large bodies would otherwise wait for "100 Continue" first.
        t.header_list = curl_slist_append(t.header_list, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
        return std::nullopt;
    }

    // Runs on the caller's thread. When the request is refused or the client is closing, done is
    // called right here, before start returns, so a callback must cope with that.
    void add(std::unique_ptr<Transfer> t) {
        ++started;
        if (auto refused = configure(*t)) {
            t->done(std::unexpected(std::move(*refused)));
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                pending.push_back(std::move(t));
                t = nullptr;
            }
        }
        // Still owned here just when stopping was set, so the client thread will not see this
        // transfer and it has to be answered now.
        if (t) {
            t->done(std::unexpected(SendError{Failure::NotSent, "the HTTP client is closing", std::nullopt}));
            return;
        }
        // A wake-up sent while the thread is not polling is remembered for its next poll, so a
        // request queued in between is not left waiting.
        curl_multi_wakeup(multi);
    }

    // Each round takes in new requests, lets libcurl do the work that is ready, delivers finished
    // transfers and then sleeps. The lock is held just for the swap, so handlers and done
    // callbacks may start new requests without a deadlock. They run on this thread, so a slow one
    // delays every transfer of the client.
    void loop() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                fresh.swap(pending);
                stop = stopping;
            }
            // New transfers are taken in even when stopping, so that the closing code below
            // answers them too.
            for (auto& t : fresh) {
                curl_multi_add_handle(multi, t->easy);
                running.push_back(std::move(t));
            }
            if (stop) break;
            int still_running = 0;
            curl_multi_perform(multi, &still_running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                // Both values are read before the call, because finish removes the handle and that
                // makes msg invalid.
                finish(msg->easy_handle, msg->data.result);
            }
            // Wakes for sockets, a new request, or at most every 50 ms to notice cancellations;
            // with nothing under way only a new request or the close wakes it (both call
            // curl_multi_wakeup), so an idle program does not wake twenty times a second.
            curl_multi_poll(multi, nullptr, 0, running.empty() ? kIdlePollMs : 50, nullptr);
        }
        // On closing, each transfer still under way gets an error, so no caller is left waiting.
        // The handles leave multi before they are freed by the clear below.
        for (auto& t : running) {
            curl_multi_remove_handle(multi, t->easy);
            t->done(std::unexpected(SendError{Failure::NotSent, "the HTTP client closed", std::nullopt}));
        }
        running.clear();
    }

    // The handle must leave multi before it is freed. The result and the callback are moved out
    // first, so the transfer and its handlers are gone by the time the receiver learns of the end.
    void finish(CURL* easy, CURLcode code) {
        auto it = std::find_if(running.begin(), running.end(), [&](auto& t) { return t->easy == easy; });
        if (it == running.end()) return;
        std::unique_ptr<Transfer> t = std::move(*it);
        running.erase(it);
        curl_multi_remove_handle(multi, easy);
        auto result = t->outcome(code);
        auto done = std::move(t->done);
        t.reset();
        done(std::move(result));
    }
};

Client::Client() : engine_(std::make_unique<Engine>()) {}
// Defined here, where Engine is a complete type. Destroying a client waits for its thread and ends
// open transfers with an error.
Client::~Client() = default;

std::size_t Client::started() const { return engine_->started.load(); }

void Client::start(Request request, Handlers handlers, CancelFlag cancel, std::function<void(Result)> done) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->handlers = std::move(handlers);
    t->cancel = std::move(cancel);
    t->done = std::move(done);
    engine_->add(std::move(t));
}

// Adapts the callback of start to a coroutine. Results arrive on the client thread, or on the
// caller's for a refused request, and in both cases the coroutine resumes through a post to its
// own executor.
asio::awaitable<Result> Client::send(Request request, Handlers handlers, CancelFlag cancel) {
    auto initiate = [this](auto handler, Request r, Handlers h, CancelFlag c) {
        using HandlerType = decltype(handler);
        // std::function needs a copyable callable and the completion handler can only be moved, so
        // the handler is held by a shared pointer.
        auto shared = std::make_shared<HandlerType>(std::move(handler));
        // Counts as outstanding work while libcurl has the request; without it an executor with
        // nothing else to do could finish before the answer arrives. It is released after the
        // post, which then keeps the executor busy itself.
        auto work = asio::make_work_guard(asio::get_associated_executor(*shared));
        start(std::move(r), std::move(h), std::move(c),
              [shared, work = std::move(work)](Result result) mutable {
                  auto ex = work.get_executor();
                  asio::post(ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
                  work.reset();
              });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
        initiate, asio::use_awaitable, std::move(request), std::move(handlers), std::move(cancel));
}

Client& shared_client() {
    static Client client;  // a function-local static is built once, also under concurrent first use
    return client;
}

}  // namespace kavri::service::http
