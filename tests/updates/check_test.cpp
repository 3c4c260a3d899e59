// The check, the watch and the installation over a scripted updater.
#include "updates/check.hpp"

#include <gtest/gtest.h>

#include "fake_updater.hpp"
#include "fakes/captured_stream.hpp"
#include "fakes/run_async.hpp"

namespace {

using namespace kavri;
using kavri::testing::FakeUpdater;
using kavri::testing::run_async;
using updates::DownloadProgress;
using updates::Installed;
using updates::Update;
using updates::UpdateInfo;

// One release with notes and one without, so that the tests can tell which check's result is
// pending and see what absent notes turn into.
const Update kRelease{"1.4.18", "Faster rings.", "https://r.example/k.run", {}, "sig"};
const Update kBare{"1.5.0", std::nullopt, "https://r.example/k.run", {}, "sig"};

// Holds what outlives a single check: the pending update, the scripted updater and the captured
// log. Each test gets a new fixture, so nothing carries over between tests.
class Updates : public ::testing::Test {
protected:
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    updates::Pending pending;
    kavri::testing::CapturedStream errors;
    bool updater_missing = false;

    // Built anew for each call, but it points into the fixture, so state carries from one check to
    // the next. It must not outlive the fixture.
    updates::Context context() {
        return {.current_version = "1.4.17",
                .pending = &pending,
                .updater = [this]() -> std::expected<std::shared_ptr<updates::Updater>, std::string> {
                    // Looked up when the updater is asked for, so a test can set the flag between
                    // two checks.
                    if (updater_missing) return std::unexpected(std::string("no update feed is configured"));
                    return updater;
                },
                .errors = errors.get()};
    }
    std::expected<UpdateInfo, std::string> check() { return run_async(updates::check_updates(context())); }
};

TEST_F(Updates, ASuccessfulCheckAnswersAndReplacesThePendingUpdateAlsoWithNone) {
    // One entry per check, in order: an update, a newer one without notes, and nothing newer.
    updater->checks = {kRelease, kBare, std::nullopt};
    EXPECT_EQ(check(), (UpdateInfo{"1.4.17", "1.4.18", "Faster rings."}));
    EXPECT_EQ(pending.copy(), kRelease);
    EXPECT_EQ(check(), (UpdateInfo{"1.4.17", "1.5.0", ""})) << "no notes give empty notes, not null";
    EXPECT_EQ(pending.copy(), kBare);
    EXPECT_EQ(check(), (UpdateInfo{"1.4.17", std::nullopt, ""}));
    EXPECT_EQ(pending.copy(), std::nullopt) << "nothing newer clears what an earlier check found";
    EXPECT_EQ(errors.text(), "");
}

TEST_F(Updates, AFailedCheckLogsAnswersTheSentenceAndKeepsThePendingUpdate) {
    updater->checks = {kRelease, std::unexpected(std::string("could not read the update feed: Connection refused"))};
    ASSERT_TRUE(check().has_value());
    // The caller gets only the fixed sentence; the reason goes to the log, which is compared at
    // the end.
    EXPECT_EQ(check(), (std::expected<UpdateInfo, std::string>(std::unexpected(std::string(updates::kCheckFailed)))));
    EXPECT_EQ(pending.copy(), kRelease);

    // Failing to get an updater at all must look to the caller like a failed check, and must also
    // leave the pending update alone.
    updater_missing = true;
    EXPECT_EQ(check().error(), updates::kCheckFailed);
    EXPECT_EQ(pending.copy(), kRelease);
    EXPECT_EQ(errors.text(),
              "kavri: update check failed: could not read the update feed: Connection refused\n"
              "kavri: update check failed: no update feed is configured\n");
}

// What one run of the watch did: each delay it asked for, also the one that was cut short, and
// each update it announced.
struct WatchRun {
    std::vector<std::chrono::seconds> waits;
    std::vector<UpdateInfo> announced;
};

// The waits are recorded and return at once; after `waits_allowed` of them the run time "stops".
WatchRun run_watch(const updates::Context& context, std::size_t waits_allowed) {
    WatchRun run;
    updates::Wait wait = [&run, waits_allowed](std::chrono::seconds delay) -> asio::awaitable<bool> {
        run.waits.push_back(delay);
        // True lets the watch go on, false stops it. The delay is recorded before the count is
        // compared, so 0 allowed stops the first wait, and 3 allowed gives three checks and ends
        // the fourth wait.
        co_return run.waits.size() <= waits_allowed;
    };
    // The coroutine reaches its captures through the lambda object, a temporary that lives to the
    // end of this statement. That is long enough because run_async returns only when the coroutine
    // is done.
    run_async([&]() -> asio::awaitable<bool> {
        co_await updates::update_watch(context, wait, [&run](const UpdateInfo& info) { run.announced.push_back(info); });
        co_return true;
    }());
    return run;
}

TEST_F(Updates, TheWatchWaitsEightSecondsThenFourHoursBetweenChecksUntilOneIsFound) {
    using std::chrono::seconds;
    // Finding nothing and failing must both lead to another wait; only the third result ends the
    // watch.
    updater->checks = {std::nullopt, std::unexpected(std::string("offline")), kRelease};
    // Far more waits than needed, so the run ends because an update was found and not because a
    // wait was stopped.
    const auto run = run_watch(context(), 100);
    EXPECT_EQ(run.waits, (std::vector<seconds>{seconds(8), seconds(14400), seconds(14400)}));
    EXPECT_EQ(updater->check_calls, 3) << "no check after the announcement";
    ASSERT_EQ(run.announced.size(), 1u);
    EXPECT_EQ(run.announced[0], (UpdateInfo{"1.4.17", "1.4.18", "Faster rings."}));
    EXPECT_EQ(pending.copy(), kRelease);
    // The failed check logs its own line; the watch adds nothing of its own.
    EXPECT_EQ(errors.text(), "kavri: update check failed: offline\n");
}

TEST_F(Updates, TheWatchEndsWhenItsWaitIsCutShort) {
    updater->checks = {std::nullopt};
    EXPECT_EQ(updater->check_calls, 0);
    auto run = run_watch(context(), 0);
    EXPECT_EQ(updater->check_calls, 0) << "stopped during the first wait";
    run = run_watch(context(), 3);
    // The first run made no check, so all three belong to this one.
    EXPECT_EQ(updater->check_calls, 3);
    EXPECT_TRUE(run.announced.empty());
}

// What one installation did: its answer, the progress events in order, and how often it asked for
// a restart.
struct InstallRun {
    std::expected<void, std::string> answer;
    std::vector<DownloadProgress> events;
    int restarts = 0;
};

class Installs : public Updates {
protected:
    // Holds success by default; this is what the restart callback answers.
    std::expected<void, std::string> restart_result;

    // Both callbacks write into `run` by reference, which holds because run_async finishes before
    // `run` is returned.
    InstallRun install() {
        InstallRun run;
        run.answer = run_async(updates::install_update(
            context(), [&run](const DownloadProgress& p) { run.events.push_back(p); },
            [&run, this] {
                ++run.restarts;
                return restart_result;
            }));
        return run;
    }
};

TEST_F(Installs, WithoutAPendingUpdateItAsksForACheckFirstAndLogsNothing) {
    auto run = install();
    EXPECT_EQ(run.answer.error(), updates::kCheckFirst);
    // The updater must not be reached at all without a pending update.
    EXPECT_TRUE(updater->installs.empty());
    EXPECT_EQ(errors.text(), "");
}

TEST_F(Installs, EveryChunkGivesOneEventWithTheRunningSum) {
    // Sets the pending update directly, so the test needs no check before it.
    pending.replace(kRelease);
    updater->install.chunks = {600, 400};
    updater->install.total = 1000;
    auto run = install();
    ASSERT_TRUE(run.answer.has_value()) << run.answer.error();
    // Each event carries the bytes so far, not the size of the chunk: 600, then 600 + 400 = 1000.
    // The total is passed along unchanged.
    EXPECT_EQ(run.events, (std::vector<DownloadProgress>{{600, 1000}, {1000, 1000}}));
    EXPECT_EQ(updater->installs, std::vector<Update>{kRelease});
    EXPECT_EQ(run.restarts, 0) << "the installer has taken over; the program is ending";

    // Without a known total the events still come, with an empty total. The sum starts again from
    // 0, giving 1, 2, 3 and not 1001 onwards.
    updater->install = {{1, 1, 1}, std::nullopt, Installed::Returned};
    run = install();
    EXPECT_EQ(run.events, (std::vector<DownloadProgress>{{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}}))
        << "a new counter per call, no throttling";
    EXPECT_EQ(run.restarts, 1) << "an installation that returns restarts the program";
}

TEST_F(Installs, AFailureLogsTheUpdatersTextAndTheUpdateStaysForAnotherTry) {
    pending.replace(kRelease);
    // Fails after 100 of 1000 bytes, so the error comes in the middle of a download.
    updater->install = {{100}, 1000, std::unexpected(std::string("Download request failed with status: 404 Not Found"))};
    auto run = install();
    EXPECT_EQ(run.answer.error(), updates::kInstallFailed);
    EXPECT_EQ(errors.text(), "kavri: update install failed: Download request failed with status: 404 Not Found\n");
    // The update has to stay pending, or the second try below would be told to check first.
    EXPECT_EQ(pending.copy(), kRelease);
    EXPECT_EQ(run.restarts, 0);

    updater->install = {{1000}, 1000, Installed::ProgramEnding};
    run = install();
    EXPECT_TRUE(run.answer.has_value());
    EXPECT_EQ(updater->installs.size(), 2u) << "the second call downloads again";
}

}  // namespace
