#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kavri::shell {

// Modifier bits of a system-wide shortcut; a shortcut matches only its exact set.
enum Modifier : std::uint8_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

enum class Key : std::uint8_t { E, N, Escape };

struct Shortcut {
    std::uint8_t modifiers = 0;
    Key key = Key::N;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState : std::uint8_t { Pressed, Released };

struct ShortcutEvent {
    std::uint32_t id = 0;  // the shortcut's number within the registrar
    ShortcutState state = ShortcutState::Pressed;
};

// "Alt+N", "Shift+Super+Escape".
std::string to_string(const Shortcut& shortcut);

// Called for every press and release of every registered shortcut, on the registrar's own thread.
using ShortcutHandler = std::function<void(const Shortcut&, const ShortcutEvent&)>;

// The system-wide shortcut registrar.
class Shortcuts {
public:
    virtual ~Shortcuts() = default;
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
    virtual bool is_registered(const Shortcut& shortcut) const = 0;
    virtual std::expected<void, std::string> unregister(const Shortcut& shortcut) = 0;
};

// The X11 registrar on a connection of its own (`display_name` null: $DISPLAY); its thread
// delivers key events to `handler` until the registrar is destroyed.
std::expected<std::unique_ptr<Shortcuts>, std::string> open_x11_shortcuts(ShortcutHandler handler,
                                                                          const char* display_name = nullptr);

}  // namespace kavri::shell
