#pragma once
// A signed-in world for tests: the stand-in service, an HTTP client, a temporary data folder,
// a clock the test moves, the auth-changed events seen, and an Auth wired to all of them.
#include "auth/auth.hpp"
#include "fakes/fake_launcher.hpp"
#include "fakes/run_async.hpp"
#include "standin/standin.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace kavri::testing {

struct Event {
    std::string name;
    std::string payload;
};

class AuthHarness : public ::testing::Test {
protected:
    static constexpr std::int64_t kNow = 1'700'000'000;

    standin::Standin standin;
    service::http::Client http;  // declared after the stand-in: closes its connections first
    std::filesystem::path dir;
    // Atomic, so a test can move the time while another thread reads it through now_s.
    std::atomic<std::int64_t> now{kNow};
    FakeLauncher launcher;
    RunTime runtime{3};
    std::unique_ptr<auth::Auth> auth_state;

    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/kavri-auth-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KAVRI_BACKEND", standin.base().c_str(), 1);
        auth_state = make_auth();
    }
    void TearDown() override {
        ::unsetenv("KAVRI_BACKEND");
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot break the teardown.
        std::filesystem::remove_all(dir, ec);
    }

    // A new Auth over the same folder: what a restarted process would see.
    std::unique_ptr<auth::Auth> make_auth(const std::function<void(auth::AuthSetup&)>& adjust = {}) {
        // The setup holds raw pointers to members and lambdas that capture `this`, so the Auth
        // must not outlive the harness.
        auth::AuthSetup setup;
        setup.http = &http;
        setup.emit = [this](std::string_view name, std::string_view payload) {
            std::lock_guard lock(events_mutex);
            // Copied into strings, since the views need not stay valid after the call.
            events_seen.push_back({std::string(name), std::string(payload)});
        };
        setup.session_path = [this] { return std::optional(session_file()); };
        setup.now_s = [this] { return now.load(); };
        setup.timeouts = short_timeouts();
        setup.launcher = &launcher;
        // Comes last, so a test can replace any of the defaults above.
        if (adjust) adjust(setup);
        return std::make_unique<auth::Auth>(runtime.executor(), std::move(setup));
    }

    static service::Timeouts short_timeouts() {
        using namespace std::chrono_literals;
        service::Timeouts t;
        t.library = 2s;
        t.question = 2s;
        t.course_step = 2s;
        t.auth_config = 1500ms;
        t.sign_in_service = 1500ms;
        t.sign_out = 1s;
        t.health = 1s;
        return t;
    }

    auth::Auth& auth() { return *auth_state; }
    std::filesystem::path session_file() const { return dir / "com.kavri.kavri" / "session.json"; }

    // Runs on the run time's threads, as the dispatcher would, and waits for the result.
    template <class T>
    T run(asio::awaitable<T> task) {
        // Shared with the completion handler, because get() may return while set_value is still
        // finishing on the other thread. An exception from the task is rethrown here by get().
        // Call this from the test's thread: blocking one of the run time's threads could hold up
        // the task itself.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        asio::co_spawn(runtime.executor(), std::move(task), [promise](std::exception_ptr e, T value) {
            if (e) promise->set_exception(e);
            else promise->set_value(std::move(value));
        });
        return future.get();
    }
    // Needed beside the template because a void task completes with an exception pointer alone and
    // has no value to pass on.
    void run(asio::awaitable<void> task) {
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        asio::co_spawn(runtime.executor(), std::move(task), [promise](std::exception_ptr e) {
            if (e) promise->set_exception(e);
            else promise->set_value();
        });
        future.get();
    }

    std::vector<Event> events() {
        std::lock_guard lock(events_mutex);
        return events_seen;
    }
    void clear_events() {
        std::lock_guard lock(events_mutex);
        events_seen.clear();
    }

    // The time is counted from the test's clock: with `now` at kNow, session(60) carries
    // 1'700'000'060, and a negative argument gives a moment already past.
    auth::Session session(std::int64_t seconds_left, std::string token = "old-access") {
        return auth::Session{std::move(token), "old-refresh", now.load() + seconds_left, {"user-1", "ada@example.com"}};
    }
    void sign_in_with(const auth::Session& s) {
        auth::store_session(auth(), s);
        // Drops whatever storing the session emitted, so a test sees just the events of its own
        // steps.
        clear_events();
    }
    // The refresh token is derived from the access token, so "new" comes with "new-refresh" and a
    // test can tell which answer a stored pair came from.
    static standin::Answer token_answer(std::string access, std::int64_t expires_in = 3600) {
        return standin::Answer::json(200, {{"access_token", access}, {"refresh_token", access + "-refresh"},
                                           {"expires_in", expires_in},
                                           {"user", {{"id", "user-1"}, {"email", "ada@example.com"}}}});
    }

    std::mutex events_mutex;
    std::vector<Event> events_seen;
};

}  // namespace kavri::testing
