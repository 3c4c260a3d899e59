/*
 * Couples a value with its mutex, so that the value is reached through a Locked guard or a
 * function run under the lock. A holder that leaves by an exception sets a flag which nothing here
 * clears, and later lock and with calls return an error. The mutex is not recursive: a thread
 * holding a guard must not lock the same object again.
 */
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace kavri::app {

inline constexpr const char* kStatePoisoned = "state poisoned";

// A value behind a mutex that is marked poisoned when a holder leaves by an
// exception, so that later lockers meet "state poisoned" instead of half-updated state.
template <class T>
class Guarded {
public:
    class Locked {
    public:
        Locked(Locked&& other) noexcept = default;
        Locked& operator=(Locked&&) = delete;
        ~Locked() {
            // A moved-from guard no longer owns the lock and is passed over. Comparing counts lets
            // a guard taken during unwinding, say with one exception already in flight, end
            // normally without poisoning. The flag is written before lock_ is destroyed, so still
            // under the mutex.
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Locked(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    std::expected<Locked, std::string> lock() {
        Locked locked(*this);
        // Read after locking, since the flag is guarded by the same mutex; on the error path the
        // guard releases it.
        if (poisoned_) return std::unexpected(std::string(kStatePoisoned));
        return locked;
    }

    // Runs `fn(value)` under the lock; its result, or "state poisoned".
    template <class Fn>
    auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
        auto locked = lock();
        if (!locked) return std::unexpected(locked.error());
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
            // The first star opens the expected, the second reaches the value. An exception from
            // fn poisons the value and goes on to the caller.
            std::forward<Fn>(fn)(**locked);
            return {};
        } else {
            return std::forward<Fn>(fn)(**locked);
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace kavri::app
