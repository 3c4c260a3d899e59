#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <utility>

namespace kavri::interaction {

inline constexpr const char* kGateBusy = "Kavri is still finishing the previous request.";

class OperationGate;

// Proof of a successful entry; leaving the scope (or `leave()`) clears the gate exactly once.
class GateGuard {
public:
    GateGuard(GateGuard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    GateGuard& operator=(GateGuard&&) = delete;
    GateGuard(const GateGuard&) = delete;
    ~GateGuard() { leave(); }
    void leave();

private:
    friend class OperationGate;
    explicit GateGuard(OperationGate& gate) : gate_(&gate) {}
    OperationGate* gate_;
};

// One busy flag: only one of the bar's operations runs at a time; others are turned away at once.
class OperationGate {
public:
    std::expected<GateGuard, std::string> try_enter();
    bool busy() const { return busy_.load(std::memory_order_acquire); }

private:
    friend class GateGuard;
    std::atomic<bool> busy_{false};
};

inline std::expected<GateGuard, std::string> gate_try_enter(OperationGate& gate) { return gate.try_enter(); }

}  // namespace kavri::interaction
