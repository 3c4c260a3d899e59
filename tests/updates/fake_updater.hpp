#pragma once
// An updater that answers from a script and records what it was asked.
#include <deque>
#include <mutex>
#include <vector>

#include "updates/updater.hpp"

namespace kavri::testing {

class FakeUpdater final : public updates::Updater {
public:
    using CheckResult = std::expected<std::optional<updates::Update>, std::string>;
    struct Install {
        std::vector<std::uint64_t> chunks;  // lengths handed to the callback, in order
        std::optional<std::uint64_t> total;
        std::expected<updates::Installed, std::string> result = updates::Installed::ProgramEnding;
    };

    std::deque<CheckResult> checks;  // answered in turn; the last repeats
    Install install;
    int check_calls = 0;
    std::vector<updates::Update> installs;  // what download_and_install was given

    asio::awaitable<CheckResult> check() override {
        std::lock_guard lock(mutex_);
        ++check_calls;
        CheckResult answer = checks.empty() ? CheckResult(std::nullopt) : checks.front();
        if (checks.size() > 1) checks.pop_front();
        co_return answer;
    }
    asio::awaitable<std::expected<updates::Installed, std::string>> download_and_install(updates::Update update,
                                                                                         updates::ChunkFn on_chunk) override {
        {
            std::lock_guard lock(mutex_);
            installs.push_back(update);
        }
        for (auto length : install.chunks) on_chunk(length, install.total);
        co_return install.result;
    }

private:
    std::mutex mutex_;
};

}  // namespace kavri::testing
