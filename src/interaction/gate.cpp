/*
 * Entry swaps one atomic flag from false to true or is refused without waiting; leaving nulls the
 * guard's pointer first, so a second leave does nothing.
 */
#include "interaction/gate.hpp"

namespace kavri::interaction {

void GateGuard::leave() {
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->busy_.store(false, std::memory_order_release);
}

std::expected<GateGuard, std::string> OperationGate::try_enter() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return std::unexpected(std::string(kGateBusy));
    }
    return GateGuard(*this);
}

}  // namespace kavri::interaction
