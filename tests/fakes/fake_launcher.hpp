#pragma once
// A browser launcher that records the addresses it was asked to open.
#include "platform/launcher.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kavri::testing {

class FakeLauncher final : public platform::Launcher {
public:
    std::expected<void, std::string> open_in_browser(const std::string& url) override {
        std::function<void(const std::string&)> then;
        {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            if (fail_) return std::unexpected(std::string("no browser"));
            then = on_open_;
        }
        if (then) then(url);
        return {};
    }
    // Runs after each successful open, on the caller's thread (a test plays the browser here).
    void on_open(std::function<void(const std::string&)> f) {
        std::lock_guard lock(mutex_);
        on_open_ = std::move(f);
    }
    void fail(bool yes) {
        std::lock_guard lock(mutex_);
        fail_ = yes;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::function<void(const std::string&)> on_open_;
    bool fail_ = false;
};

}  // namespace kavri::testing
