#pragma once
// A platform::System with folders the test chooses and child processes answered from a script;
// every process asked for is recorded in order.
#include <functional>
#include <mutex>

#include "platform/system.hpp"

namespace kavri::testing {

class FakeSystem final : public platform::System {
public:
    struct Ran {
        std::string program;
        std::vector<std::string> args;
        platform::EnvironmentAdditions environment;
    };
    using Answer = std::expected<platform::ProcessOutcome, std::string>;

    std::optional<platform::AppDataFolders> folders;
    std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/kavri/kavri");
    std::uint32_t pid = 4242;
    // Answers a process; none installed: every process ends with exit code 0 and no output.
    std::function<Answer(const Ran&)> answer;

    std::optional<platform::AppDataFolders> app_data_folders() override { return folders; }
    Answer run_hidden(const std::string& program, const std::vector<std::string>& args,
                      const platform::EnvironmentAdditions& environment) override {
        Ran ran{program, args, environment};
        {
            std::lock_guard lock(mutex_);
            runs.push_back(ran);
        }
        return answer ? answer(ran) : Answer(platform::ProcessOutcome{0, ""});
    }
    std::optional<std::filesystem::path> executable_path() override { return executable; }
    std::uint32_t process_id() override { return pid; }

    std::vector<Ran> runs;

private:
    std::mutex mutex_;
};

}  // namespace kavri::testing
