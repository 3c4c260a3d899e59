/*
 * Lets tests drive the recording code through a complete host and read back what it did. A test
 * sets public fields to choose refusals, the microphone permission or the time, runs a coroutine
 * on the run time, and then compares the journal, the state and the error text. Coroutines run on
 * other threads than the test, so the journal and the set of registered shortcuts are locked. The
 * host's callbacks point back at the fixture, which therefore has to outlive its tasks.
 */
#pragma once
// A recorder host over fakes: windows, events and shortcuts write one journal in order; the run
// time is real; the countdown's and the limit's waits are instant unless a test holds them.
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "fakes/fake_desktop.hpp"
#include "recording/host.hpp"
#include "shell/shortcuts.hpp"

namespace kavri::testing {

class Journal {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Reading and clearing share one lock, so a line added meanwhile lands in this result or
        // stays for the next.
        return std::exchange(lines_, {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One object serves both interfaces, so window operations and page events keep their relative
// order. Only exists looks at `labels`; the operations do not.
class JournalOps final : public recording::WindowOps, public recording::PageEvents {
public:
    explicit JournalOps(Journal& journal) : journal_(journal) {}
    std::set<std::string> labels{"main", "spotlight", "recctl", "overlay"};
    std::set<std::string> refuse;  // "recctl show" fails with "refused"

    bool exists(std::string_view label) override { return labels.contains(std::string(label)); }
    recording::Outcome move_to(std::string_view label, double x, double y) override {
        // Only the journal line has the coordinates: with "recctl move" in `refuse`, a move to
        // 330,712 is written as "recctl move 330,712" and then fails.
        return op(fmt::format("{} move {},{}", label, x, y), fmt::format("{} move", label));
    }
    recording::Outcome apply(std::string_view label, recording::WindowOp o) override {
        // Indexed by the enumerator's value, so the order must follow WindowOp.
        static constexpr const char* names[] = {"show", "hide", "unminimize", "focus", "always_on_top", "start_dragging"};
        const std::string line = fmt::format("{} {}", label, names[static_cast<int>(o)]);
        return op(line, line);
    }
    void send_all(std::string_view event, std::string json_text) override {
        journal_.add(fmt::format("event {} {}", event, json_text));
    }

private:
    recording::Outcome op(std::string line, const std::string& name) {
        // Written before the refusal is looked up, so a refused call still shows as tried.
        journal_.add(line);
        if (refuse.contains(name)) return std::unexpected(std::string("refused"));
        return {};
    }
    Journal& journal_;
};

class JournalShortcuts final : public shell::Shortcuts {
public:
    explicit JournalShortcuts(Journal& journal) : journal_(journal) {}
    bool refuse = false;
    std::expected<void, std::string> register_shortcut(const shell::Shortcut& s) override {
        journal_.add("register " + shell::to_string(s));
        // The attempt is already journalled, but a refused shortcut is not stored as registered.
        if (refuse) return std::unexpected(std::string("held by another program"));
        std::lock_guard lock(mutex_);
        registered_.insert(shell::to_string(s));
        return {};
    }
    bool is_registered(const shell::Shortcut& s) const override {
        std::lock_guard lock(mutex_);
        return registered_.contains(shell::to_string(s));
    }
    std::expected<void, std::string> unregister(const shell::Shortcut& s) override {
        journal_.add("unregister " + shell::to_string(s));
        std::lock_guard lock(mutex_);
        registered_.erase(shell::to_string(s));
        return {};
    }

private:
    Journal& journal_;
    mutable std::mutex mutex_;
    std::set<std::string> registered_;
};

// A recorder that accepts: it writes a small file at the requested path and hands it back.
// `hold_stop` keeps a stop waiting until released.
class AcceptingRecorder final : public recording::Recorder {
public:
    std::vector<recording::RecorderRequest> requests;
    std::optional<std::string> stop_error;
    std::shared_future<void> hold_stop;

    std::expected<void, recording::RecordingError> start(recording::RecorderSlot& slot,
                                                         const recording::RecorderRequest& request) override {
        // A rejected request is not added to `requests` and writes no file.
        if (auto checked = recording::check_request(slot, request); !checked) return checked;
        requests.push_back(request);
        std::ofstream(request.output_path) << "take";
        slot.output_path = request.output_path;
        slot.status = recording::RecorderStatus::running;
        return {};
    }
    std::expected<recording::RecorderOutput, recording::RecordingError> stop(recording::RecorderSlot& slot) override {
        // A default shared_future is not valid and is skipped. A held stop blocks its thread for
        // ten seconds at most, then goes on as if released.
        if (hold_stop.valid()) hold_stop.wait_for(std::chrono::seconds(10));
        // Status and path are settled before the error is looked at, so a failed stop also leaves
        // the slot stopped and without a path.
        slot.status = recording::RecorderStatus::stopped;
        auto path = slot.output_path.value_or("");
        slot.output_path.reset();
        if (stop_error) {
            return std::unexpected(recording::RecordingError::of(recording::RecordingError::Kind::RecorderFailed, *stop_error));
        }
        // 4 is the length of the "take" that start writes; the 12.5 seconds are fixed, whatever
        // time has passed.
        return recording::RecorderOutput{.path = path, .bytes = 4, .seconds = 12.5, .audio = true, .salvaged = false};
    }
};

struct HostFixture {
    Journal journal;
    JournalOps ops{journal};
    JournalShortcuts shortcuts{journal};
    std::shared_ptr<fakes::FakeDesktop> fake = std::make_shared<fakes::FakeDesktop>();
    capture::Desktop desktop{fake, fake, fake};
    app::Runtime runtime{2, 2};
    // Points into the recorder that `recording` owns; null when the fixture is built with
    // `accepts` false.
    AcceptingRecorder* accepting = nullptr;
    std::unique_ptr<recording::Recording> recording;
    std::filesystem::path cache;
    bool microphone = true;
    std::FILE* errors = std::tmpfile();
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    // Runs at each wait, before it ends (the wait itself is instant).
    std::function<void(std::chrono::milliseconds)> on_sleep;
    // The time limit's wait is held (a real timer) unless a test lets it pass.
    std::atomic<bool> hold_limit{true};
    // Declared last, so it is destroyed before the fakes and the recording it was built from.
    std::unique_ptr<recording::Host> host;

    explicit HostFixture(bool accepts) {
        if (accepts) {
            auto recorder = std::make_unique<AcceptingRecorder>();
            accepting = recorder.get();
            recording = std::make_unique<recording::Recording>(std::move(recorder));
        } else {
            recording = std::make_unique<recording::Recording>();
        }
        // The process id and the fixture's address keep test processes and fixtures that run side
        // by side apart. Both can recur in a later run, so leftovers under the same name are
        // removed first.
        cache = std::filesystem::temp_directory_path() /
                fmt::format("kavri-recording-test-{}-{}", ::getpid(), reinterpret_cast<std::uintptr_t>(this));
        std::filesystem::remove_all(cache);
        fake->add_display(7, 0, 0, 1920, 1080, true).friendly_name = std::string("Built-in");
        // The callbacks read the fixture's fields at each call, so a test can change `microphone`,
        // `clock` or `cache` after construction.
        host = std::make_unique<recording::Host>(recording::Host{
            .recording = *recording,
            .runtime = runtime,
            .windows = ops,
            .events = ops,
            .shortcuts = shortcuts,
            .desktop = desktop,
            .microphone_granted = [this] { return microphone; },
            .cache_folder = [this]() -> std::expected<std::filesystem::path, std::string> { return cache; },
            .now = [this] { return clock; },
            .sleep = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
                journal.add(fmt::format("sleep {}", d.count()));
                if (on_sleep) on_sleep(d);
                // on_sleep has already run, so it can still clear hold_limit for this same wait.
                // Waits shorter than the limit never reach the timer.
                if (d >= std::chrono::seconds(recording::kLimitSeconds) && hold_limit) {
                    asio::steady_timer timer(co_await asio::this_coro::executor, d);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            },
            .errors = errors,
        });
    }
    ~HostFixture() {
        // The run time stops first, because its tasks can still use the cache folder and the error
        // file.
        runtime.stop();
        std::filesystem::remove_all(cache);
        std::fclose(errors);
    }

    std::filesystem::path folder() const { return cache / "recordings"; }

    // Runs a task on the run time and waits for it, at most ten seconds.
    template <class T>
    T run(asio::awaitable<T> task) {
        auto future = asio::co_spawn(runtime.io(), std::move(task), asio::use_future);
        // After a timeout there is no T to return and the task may still be using the fixture, so
        // the whole process ends.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "task did not end";
            std::abort();
        }
        return future.get();
    }
    template <class T>
    std::future<T> start(asio::awaitable<T> task) {
        return asio::co_spawn(runtime.io(), std::move(task), asio::use_future);
    }

    void set_phase(recording::RecordingPhase phase, std::uint64_t take = 1) {
        // The lock is held to the end of the function, so phase and take change together for
        // whoever locks the state.
        auto state = recording->state.lock();
        (*state)->phase = phase;
        (*state)->take = take;
    }
    recording::RecordingState state() { return **recording->state.lock(); }

    std::string error_output() {
        // Returns everything written so far, not just what is new. Reading on to the end of the
        // file leaves the position there, so later messages are appended and the stream may be
        // written again.
        std::fflush(errors);
        std::rewind(errors);
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, errors) != nullptr) text += buffer;
        return text;
    }
    // The journal without the limit timer's wait, which its own task writes at any moment.
    std::vector<std::string> take_ordered() {
        auto lines = journal.take();
        std::erase(lines, "sleep 1200000");
        return lines;
    }
    // Only the event lines.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        // Works on a copy and clears nothing, so a later take still returns these lines.
        for (auto& line : journal.lines()) {
            if (line.starts_with("event ")) out.push_back(line);
        }
        return out;
    }
};

}  // namespace kavri::testing
