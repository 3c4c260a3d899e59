#pragma once
#include "platform/screens.hpp"

namespace kavri::platform::x11 {

// Displays from XRandR monitors, translated so that the primary display starts at (0, 0).
class X11Screens final : public Screens {
public:
    Result<std::vector<Display>> displays() override;
};

}  // namespace kavri::platform::x11
