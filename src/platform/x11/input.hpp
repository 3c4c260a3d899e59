#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/input.hpp"
#include "platform/pointer.hpp"

namespace kavri::platform::x11 {

// Synthetic input through XTest. Wheel notches are buttons 4 and 5; characters missing from
// the keyboard map are typed through a spare keycode mapped to their keysym for the moment.
class X11Input final : public Input {
public:
    Result<std::unique_ptr<InputSession>> open() override;
};

class X11Pointer final : public Pointer {
public:
    Result<PointerState> read() override;
};

// UTF-8 to code points; nothing for text that is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

}  // namespace kavri::platform::x11
