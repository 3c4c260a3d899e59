#pragma once
// The update found by the last successful check, for the installation to take.
#include <mutex>
#include <optional>

#include "updates/updater.hpp"

namespace kavri::updates {

class Pending {
public:
    // The lock is held only to replace or copy the content, never across a wait.
    void replace(std::optional<Update> update) {
        std::lock_guard lock(mutex_);
        update_ = std::move(update);
    }
    std::optional<Update> copy() const {
        std::lock_guard lock(mutex_);
        return update_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<Update> update_;
};

}  // namespace kavri::updates
