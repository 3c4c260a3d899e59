#pragma once
#include <memory>

#include "platform/capture.hpp"
#include "platform/screens.hpp"
#include "platform/windows.hpp"

namespace kavri::capture {

// The desktop facilities this module reads. Shared, because a capture thread that outlives
// its caller's wait still uses them.
struct Desktop {
    std::shared_ptr<platform::Screens> screens;
    std::shared_ptr<platform::Windows> windows;
    std::shared_ptr<platform::Capture> grabber;
};

}  // namespace kavri::capture
