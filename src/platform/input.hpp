#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/result.hpp"

namespace kavri::platform {

enum class MouseButton { left, right };

// One open connection to the input system. Coordinates are desktop pixels (the primary
// display's top-left at (0, 0)). Closing the connection releases any button it still holds.
class InputSession {
public:
    virtual ~InputSession() = default;
    virtual Result<void> move_to(std::int32_t x, std::int32_t y) = 0;
    // From where the pointer is, exactly, without acceleration.
    virtual Result<void> move_by(std::int32_t dx, std::int32_t dy) = 0;
    // Press and release in one step.
    virtual Result<void> click(MouseButton button) = 0;
    virtual Result<void> press(MouseButton button) = 0;
    virtual Result<void> release(MouseButton button) = 0;
    // Positive notches scroll down (the wheel turned toward the user), negative up.
    virtual Result<void> scroll(std::int32_t notches) = 0;
    // UTF-8 text entered as typed characters, in one step at the input system's pace.
    virtual Result<void> type_text(std::string_view text) = 0;
    // Whether the user pressed Escape since the connection opened.
    virtual Result<bool> escape_pressed() = 0;
};

class Input {
public:
    virtual ~Input() = default;
    virtual Result<std::unique_ptr<InputSession>> open() = 0;
};

}  // namespace kavri::platform
