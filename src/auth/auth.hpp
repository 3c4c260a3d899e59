#pragma once
// The sign-in state of the process: the session (in memory and in session.json), the cached
// sign-in configuration, the single-flight token refresh and the Google-attempt notice.
#include "auth/records.hpp"
#include "service/backend.hpp"
#include "service/credentials.hpp"
#include "service/http.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::platform {
class Launcher;
}

namespace kavri::auth {

// Sends an event to every window; the payload is JSON text.
using EmitFn = std::function<void(std::string_view event, std::string_view payload_json)>;

inline constexpr std::uint16_t kCallbackPort = 38917;

// What the sign-in state needs from the process. main wires the real ones; tests their own.
struct AuthSetup {
    service::http::Client* http = nullptr;  // null: the shared client
    EmitFn emit;
    // Where session.json lives; none means the file is neither read nor written.
    std::function<std::optional<std::filesystem::path>()> session_path;
    std::function<std::int64_t()> now_s;  // wall clock, whole Unix seconds; null: the system clock
    service::Timeouts timeouts;
    platform::Launcher* launcher = nullptr;  // for Google sign-in
    std::chrono::milliseconds google_wait{std::chrono::seconds(180)};
    std::chrono::milliseconds callback_read_timeout{std::chrono::seconds(10)};
};

// The data folder's session.json.
std::optional<std::filesystem::path> default_session_path();
std::int64_t wall_clock_s();

// One token refresh at a time, shared: a caller that comes while an attempt runs waits for that
// attempt and gets its outcome, success or failure, instead of starting its own after it. So
// every waiter is bounded by the one attempt's deadline.
class RefreshFlight {
public:
    using Outcome = std::expected<std::string, std::string>;
    // Starts `attempt` on `executor` unless one is running; resumes with the running attempt's outcome.
    asio::awaitable<Outcome> share(asio::any_io_executor executor, std::function<asio::awaitable<Outcome>()> attempt);

private:
    struct Flight {
        std::vector<std::function<void(Outcome)>> waiters;
    };
    void finish(const std::shared_ptr<Flight>& flight, const Outcome& outcome);
    std::mutex mutex_;
    std::shared_ptr<Flight> current_;
};

// A notification that reaches only the waiters registered before it; it stores no permit.
class CancelNotice {
public:
    class Waiter;
    // Registers a waiter now; co_await wait() on it ends when notify_all comes after this call.
    std::shared_ptr<Waiter> enlist(asio::any_io_executor executor);
    void notify_all();
    static asio::awaitable<void> wait(std::shared_ptr<Waiter> waiter);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

class Auth final : public service::Credentials {
public:
    Auth(asio::any_io_executor executor, AuthSetup setup);

    const AuthSetup& setup() const { return setup_; }
    service::http::Client& http() const override;
    const service::Timeouts& timeouts() const override { return setup_.timeouts; }
    asio::awaitable<std::expected<std::string, std::string>> access_token() override;
    // A 401 clears the session it was sent with; a session stored since then stays.
    void token_refused(const std::string& token_sent) override;
    std::int64_t now_s() const;
    asio::any_io_executor executor() const { return executor_; }

    // Lock order: store_order, then session_loaded, then session. project alone.
    std::mutex store_order_mutex;  // keeps memory, file and event of one store together
    std::mutex session_loaded_mutex;
    bool session_loaded = false;
    std::mutex session_mutex;
    std::optional<Session> session;
    std::uint64_t session_generation = 0;  // moves on every store
    std::mutex project_mutex;
    std::optional<Project> project;
    RefreshFlight refresh;
    CancelNotice google_cancel;

private:
    asio::any_io_executor executor_;
    AuthSetup setup_;
};

// session.json's document.
std::string write_session_document(const Session& session);
std::optional<Session> read_session_document(std::string_view bytes);

std::optional<std::filesystem::path> session_path(const Auth& auth);
std::optional<Session> load_session(Auth& auth);
void store_session(Auth& auth, std::optional<Session> session);
// The session and the generation it was read at, for a later store_session_if.
std::pair<std::optional<Session>, std::uint64_t> load_session_generation(Auth& auth);
// Stores only when no other store came since `generation`; tells whether it stored.
bool store_session_if(Auth& auth, std::uint64_t generation, std::optional<Session> session);

// Tokens and keys go into request headers: one holding a control character (a CR LF would start
// a header of its own) is refused where it is read.
bool header_safe(std::string_view value);

// The access token, refreshed first when 180 seconds or less are left.
asio::awaitable<std::expected<std::string, std::string>> fresh_access_token(Auth& auth);
// The signed-in account's id, also for an expired session.
std::optional<std::string> current_account_id(Auth& auth);

inline constexpr std::string_view kSignInToUse = "Sign in to use Kavri.";
inline constexpr std::string_view kNoSignInService = "No connection to the sign-in service.";

}  // namespace kavri::auth
