#pragma once
#include <cstdint>

#include "platform/result.hpp"

namespace kavri::platform {

struct PointerState {
    std::int32_t x = 0;  // desktop pixels
    std::int32_t y = 0;
    bool left = false;  // buttons held down
    bool middle = false;
    bool right = false;
};

// Each read opens and closes its own connection to the input system.
class Pointer {
public:
    virtual ~Pointer() = default;
    virtual Result<PointerState> read() = 0;
};

}  // namespace kavri::platform
