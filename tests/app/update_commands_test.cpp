// The update commands as the main page calls them through the command table.
#include "app/update_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/command_table.hpp"
#include "core/runtime.hpp"
#include "fake_updater.hpp"
#include "fakes/captured_stream.hpp"

namespace {

using kavri::app::Answer;
using nlohmann::json;
namespace updates = kavri::updates;

// Registers the update commands on a real command table with a fake updater behind them. Tests
// script the fake, send a command by name through call(), then look at the answer and at the
// recorded progress.
class UpdateCommands : public ::testing::Test {
protected:
    kavri::app::Runtime runtime{2, 1};
    kavri::app::CommandTable table{runtime};
    // Shared with the updater callback given in SetUp, so a test can change what the fake offers
    // after the commands have been registered.
    std::shared_ptr<kavri::testing::FakeUpdater> updater = std::make_shared<kavri::testing::FakeUpdater>();
    updates::Pending pending;
    kavri::testing::CapturedStream errors;
    // Guards events, because the progress callback may run on a thread of the runtime while the
    // test thread reads the list.
    std::mutex mutex;
    std::vector<updates::DownloadProgress> events;

    void SetUp() override {
        kavri::app::add_update_commands(
            table, {.context = {.current_version = "1.4.17",
                                .pending = &pending,
                                .updater = [this]() -> std::expected<std::shared_ptr<updates::Updater>, std::string> {
                                    return updater;
                                },
                                .errors = errors.get()},
                    .progress =
                        [this](const updates::DownloadProgress& p) {
                            std::lock_guard lock(mutex);
                            events.push_back(p);
                        },
                    .restart = {}});
    }
    // The callbacks capture this fixture, and the members declared after runtime are destroyed
    // before it, so the runtime is stopped while they all still exist.
    void TearDown() override { runtime.stop(); }

    // Turns the asynchronous dispatch into a blocking call. The promise is shared with the
    // callback because an answer may arrive after the ten-second wait has given up and this
    // function has returned.
    Answer call(const std::string& name, const std::string& window = "main") {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(table.dispatch({name, window, json::object()}, [promise](Answer a) { promise->set_value(std::move(a)); }));
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::unexpected("no answer");
        return answer.get();
    }
};

TEST_F(UpdateCommands, CheckThenInstallAnswerThePagesShapes) {
    // No check has run yet, so there is nothing to install and the command answers with a sentence
    // for the user.
    EXPECT_EQ(call("install_update"), Answer(std::unexpected(std::string("Check for updates first."))));
    // The record's own text, in its declaration order.
    const auto written = [](const char* text) { return Answer(kavri::shell::JsonText::written(text)); };
    EXPECT_EQ(call("check_for_update"), written(R"({"current":"1.4.17","available":null,"notes":""})"));

    updater->checks = {updates::Update{"1.4.18", "Faster.", "https://r.example/k.run", {}, "sig"}};
    EXPECT_EQ(call("check_for_update"), written(R"({"current":"1.4.17","available":"1.4.18","notes":"Faster."})"));
    // Progress is reported as a running total, not per chunk: chunks of 600 and 400 out of 1000
    // give {600, 1000} and then {1000, 1000}.
    updater->install.chunks = {600, 400};
    updater->install.total = 1000;
    EXPECT_EQ(call("install_update"), Answer(json(nullptr))) << "the program is ending; the page needs nothing";
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<updates::DownloadProgress>{{600, 1000}, {1000, 1000}}));
}

TEST_F(UpdateCommands, OnlyTheMainPageMayCallThem) {
    for (const char* name : {"check_for_update", "install_update"}) {
        auto answer = call(name, "overlay");
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), kavri::app::command_not_allowed(name));
    }
    // The count shows that the refusal comes before the updater is asked, not merely that the
    // result is withheld.
    EXPECT_EQ(updater->check_calls, 0);
}

}  // namespace
