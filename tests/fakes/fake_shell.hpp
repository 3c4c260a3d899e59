#pragma once

// A fake shell::Shell: FakeWindows by label, recorded events, and a UI thread that is whichever
// thread made the fake; tasks posted from other threads wait until run_posted() is called there.
#include "fakes/fake_window.hpp"
#include "fakes/recording_events.hpp"
#include "shell/shell.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kavri::fakes {

class FakeShell final : public shell::Shell {
public:
    FakeShell() = default;

    FakeWindow& add_window(const std::string& label) {
        auto& slot = windows_[label];
        slot = std::make_unique<FakeWindow>(label);
        return *slot;
    }

    bool post(shell::Task task) override {
        if (closed) return false;
        if (is_ui_thread()) {
            task();
            return true;
        }
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        return true;
    }
    bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

    // On the UI thread: runs the tasks posted so far; returns how many ran.
    int run_posted() {
        std::deque<shell::Task> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        for (auto& task : batch) task();
        return static_cast<int>(batch.size());
    }
    // Destroys the queued tasks unrun, as a closing loop does.
    void drop_posted() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

    void emit(std::string_view event, const shell::JsonText& payload) override { events.emit(event, payload); }
    bool emit_to(std::string_view label, std::string_view event, const shell::JsonText& payload) override {
        if (!windows_.contains(std::string(label))) return false;
        return events.emit_to(label, event, payload);
    }
    shell::Window* window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it != windows_.end() && it->second->open ? it->second.get() : nullptr;
    }
    void exit(int code) override { exit_code = code; }

    RecordingEvents events{{"main", "spotlight", "recctl", "overlay"}};
    std::optional<int> exit_code;
    bool closed = false;  // when set, every post fails

private:
    std::thread::id ui_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<shell::Task> queue_;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace kavri::fakes
