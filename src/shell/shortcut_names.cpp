/*
 * Writes a shortcut as text: the modifiers set, in fixed order and each followed by "+", then the
 * key, so kAlt | kShift with N gives "Shift+Alt+N".
 */
#include "shell/shortcuts.hpp"

namespace kavri::shell {

std::string to_string(const Shortcut& shortcut) {
    std::string text;
    const auto add = [&](Modifier bit, const char* name) {
        if ((shortcut.modifiers & bit) != 0) text.append(name).append("+");
    };
    add(kShift, "Shift");
    add(kCtrl, "Ctrl");
    add(kAlt, "Alt");
    add(kSuper, "Super");
    switch (shortcut.key) {
        case Key::E: text += "E"; break;
        case Key::N: text += "N"; break;
        case Key::Escape: text += "Escape"; break;
    }
    return text;
}

}  // namespace kavri::shell
