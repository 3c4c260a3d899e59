#include "auth/auth.hpp"

#include <algorithm>

#include "auth/signin_client.hpp"
#include "platform/data_protection.hpp"
#include "platform/folders.hpp"
#include "service/service_error.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace kavri::auth {
namespace {

constexpr std::int64_t kFreshMargin = 180;

// expires_at comes from outside; compare without overflowing.
bool fresh_enough(std::int64_t expires_at, std::int64_t now) {
    if (expires_at <= now) return false;
    return static_cast<std::uint64_t>(expires_at) - static_cast<std::uint64_t>(now) > kFreshMargin;
}

void write_or_remove_file(const Auth& auth, const std::optional<Session>& session) {
    auto path = session_path(auth);
    if (!path) return;
    // Failures are ignored: the in-memory session is what this process uses.
    if (session) (void)platform::write_private_file(*path, write_session_document(*session));
    else (void)platform::remove_private_file(*path);
}

}  // namespace

std::optional<std::filesystem::path> default_session_path() {
    auto dir = platform::data_dir();
    if (!dir) return std::nullopt;
    return *dir / "session.json";
}

std::int64_t wall_clock_s() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

asio::awaitable<RefreshFlight::Outcome> RefreshFlight::share(asio::any_io_executor executor,
                                                             std::function<asio::awaitable<Outcome>()> attempt) {
    auto initiate = [this, executor, attempt = std::move(attempt)](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = asio::make_work_guard(asio::get_associated_executor(*shared));
        auto resume = [shared, work = std::move(work)](Outcome outcome) mutable {
            asio::post(work.get_executor(), [shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
            work.reset();
        };
        std::shared_ptr<Flight> started;
        {
            std::lock_guard lock(mutex_);
            if (!current_) started = current_ = std::make_shared<Flight>();
            current_->waiters.push_back(std::move(resume));
        }
        if (!started) return;
        // The attempt runs on its own, so that it ends for every waiter whoever started it.
        asio::co_spawn(executor, attempt(), [this, started](std::exception_ptr failed, Outcome outcome) {
            if (failed) outcome = std::unexpected(std::string(kNoSignInService));
            finish(started, outcome);
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(initiate, asio::use_awaitable);
}

void RefreshFlight::finish(const std::shared_ptr<Flight>& flight, const Outcome& outcome) {
    std::vector<std::function<void(Outcome)>> waiters;
    {
        std::lock_guard lock(mutex_);
        waiters = std::move(flight->waiters);
        if (current_ == flight) current_.reset();
    }
    for (auto& waiter : waiters) waiter(outcome);
}

class CancelNotice::Waiter {
public:
    explicit Waiter(asio::any_io_executor ex) : channel(std::move(ex), 1) {}
    // Thread-safe, and it keeps a notice that comes before the wait begins.
    asio::experimental::concurrent_channel<void(asio::error_code, int)> channel;
};

std::shared_ptr<CancelNotice::Waiter> CancelNotice::enlist(asio::any_io_executor executor) {
    auto waiter = std::make_shared<Waiter>(std::move(executor));
    std::lock_guard lock(mutex_);
    std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
    waiters_.push_back(waiter);
    return waiter;
}

void CancelNotice::notify_all() {
    std::vector<std::shared_ptr<Waiter>> current;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : waiters_)
            if (auto s = w.lock()) current.push_back(std::move(s));
        waiters_.clear();
    }
    for (auto& w : current) w->channel.try_send(asio::error_code{}, 0);
}

asio::awaitable<void> CancelNotice::wait(std::shared_ptr<Waiter> waiter) {
    // Ends on the notice, or when the surrounding race cancels it.
    (void)co_await waiter->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

Auth::Auth(asio::any_io_executor executor, AuthSetup setup)
    : executor_(std::move(executor)), setup_(std::move(setup)) {}

service::http::Client& Auth::http() const {
    return setup_.http != nullptr ? *setup_.http : service::http::shared_client();
}

std::int64_t Auth::now_s() const { return setup_.now_s ? setup_.now_s() : wall_clock_s(); }

asio::awaitable<std::expected<std::string, std::string>> Auth::access_token() { return fresh_access_token(*this); }

void Auth::token_refused(const std::string& token_sent) {
    auto [current, generation] = load_session_generation(*this);
    if (current && current->access_token != token_sent) return;
    store_session_if(*this, generation, std::nullopt);
}

std::string write_session_document(const Session& session) { return wire::to_text(session); }

std::optional<Session> read_session_document(std::string_view bytes) {
    auto session = wire::read_text<Session>(bytes);
    if (!session || !header_safe(session->access_token) || !header_safe(session->refresh_token)) return std::nullopt;
    return std::move(*session);
}

bool header_safe(std::string_view value) {
    return std::ranges::none_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::optional<std::filesystem::path> session_path(const Auth& auth) {
    return auth.setup().session_path ? auth.setup().session_path() : default_session_path();
}

std::pair<std::optional<Session>, std::uint64_t> load_session_generation(Auth& auth) {
    {
        std::lock_guard loaded_lock(auth.session_loaded_mutex);
        std::lock_guard session_lock(auth.session_mutex);
        if (auth.session_loaded) return {auth.session, auth.session_generation};
    }
    // The file is read outside the locks: the UI thread takes them too, and must never wait for
    // a disk. Two first readers may both read it; the first to finish sets the outcome.
    std::optional<Session> read;
    if (auto path = session_path(auth)) {
        if (auto bytes = platform::read_private_file(*path)) read = read_session_document(*bytes);
    }
    std::lock_guard loaded_lock(auth.session_loaded_mutex);
    std::lock_guard session_lock(auth.session_mutex);
    if (!auth.session_loaded) {
        // An unreadable file means signed out; it stays where it is. A store that came while the
        // file was read has set the flag, and its session stands.
        auth.session = std::move(read);
        auth.session_loaded = true;
    }
    return {auth.session, auth.session_generation};
}

std::optional<Session> load_session(Auth& auth) { return load_session_generation(auth).first; }

namespace {

bool store(Auth& auth, std::optional<std::uint64_t> expected_generation, std::optional<Session> session) {
    // One store at a time from memory to event, so the file and the events follow the memory's order.
    std::lock_guard order(auth.store_order_mutex);
    {
        std::lock_guard loaded_lock(auth.session_loaded_mutex);
        std::lock_guard session_lock(auth.session_mutex);
        if (expected_generation && *expected_generation != auth.session_generation) return false;
        auth.session = session;
        auth.session_loaded = true;
        ++auth.session_generation;
    }
    write_or_remove_file(auth, session);
    std::optional<Account> account;
    if (session) account = session->account;
    if (auth.setup().emit) auth.setup().emit("auth-changed", auth_changed_payload(account));
    return true;
}

}  // namespace

void store_session(Auth& auth, std::optional<Session> session) { store(auth, std::nullopt, std::move(session)); }

bool store_session_if(Auth& auth, std::uint64_t generation, std::optional<Session> session) {
    return store(auth, generation, std::move(session));
}

namespace {

// A status that says the sign-in service is down or busy, not that the refresh token is spent.
bool service_trouble(const AuthError& error) {
    const auto* refused = std::get_if<AuthError::Refused>(&error.kind);
    return refused != nullptr && (refused->status == 429 || (refused->status >= 500 && refused->status <= 599));
}

asio::awaitable<std::expected<std::string, std::string>> refresh_attempt(Auth& auth) {
    // A caller's attempt that ended just before this one began may have refreshed already.
    auto [current, generation] = load_session_generation(auth);
    if (!current) co_return std::unexpected(std::string(kSignInToUse));
    if (fresh_enough(current->expires_at, auth.now_s())) co_return current->access_token;

    auto project = co_await auth_config(auth);
    if (!project) co_return std::unexpected(project.error());
    auto refreshed = co_await token_request(auth, *project, "refresh_token", refresh_body(current->refresh_token));
    if (refreshed) {
        const std::string token = refreshed->access_token;
        if (store_session_if(auth, generation, std::move(*refreshed))) co_return token;
        // A sign-out or a new sign-in came while the refresh ran: that one stands.
        auto now = load_session(auth);
        if (!now) co_return std::unexpected(std::string(kSignInToUse));
        co_return now->access_token;
    }
    // An outage or a rate limit must not sign everybody out: the session stays for the next try.
    if (std::holds_alternative<AuthError::Offline>(refreshed.error().kind) || service_trouble(refreshed.error()))
        co_return std::unexpected(std::string(kNoSignInService));
    // Refused: the refresh token is spent. A session stored meanwhile by a new sign-in stays.
    store_session_if(auth, generation, std::nullopt);
    co_return std::unexpected(std::string(service::kSessionExpired));
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> fresh_access_token(Auth& auth) {
    auto first = load_session(auth);
    if (!first) co_return std::unexpected(std::string(kSignInToUse));
    if (fresh_enough(first->expires_at, auth.now_s())) co_return first->access_token;
    co_return co_await auth.refresh.share(auth.executor(), [&auth] { return refresh_attempt(auth); });
}

std::optional<std::string> current_account_id(Auth& auth) {
    auto session = load_session(auth);
    if (!session) return std::nullopt;
    return session->account.id;
}

}  // namespace kavri::auth
