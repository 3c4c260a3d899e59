/*
 * Picks the application window in front and describes it by process, program path, title and id.
 * frontmost_window tries the foreground window with the lenient form of is_app_window, then walks
 * the stack with the strict form, and passes the first match to describe_window. No state is kept
 * between calls.
 */
#include "capture/frontmost.hpp"

#include <algorithm>

#include "capture/text.hpp"

namespace kavri::capture {
namespace {

// At most `units` UTF-16 units of UTF-8 text, cut between characters.
std::string first_utf16_units(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the character's length. Four-byte characters cost two units, a
        // surrogate pair: for "a" followed by one, a limit of 3 keeps both and a limit of 2 keeps
        // only "a".
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) return std::string(text.substr(0, i));
        used += cost;
        i += length;
    }
    return std::string(text);
}

}  // namespace

// A pid, minimised flag or frame that cannot be read rules the window out.
bool is_app_window(platform::Windows& windows, platform::WindowHandle window, std::uint32_t own_pid, bool strict) {
    auto pid = windows.pid(window);
    if (!pid || *pid == 0 || *pid == own_pid) return false;
    const platform::WindowTraits traits = windows.traits(window);
    if (!traits.visible) return false;
    auto minimised = windows.minimised(window);
    if (!minimised || *minimised) return false;
    if (traits.cloaked) return false;
    auto frame = windows.frame(window);
    if (!frame || frame->width == 0 || frame->height == 0) return false;
    if (traits.shell) return false;
    // The stack walk also rejects click-through windows and tool windows without a title; a titled
    // tool window passes.
    if (strict) {
        if (traits.click_through) return false;
        if (traits.tool && windows.title(window).value_or("").empty()) return false;
    }
    return true;
}

// Facts that cannot be read become 0 or empty text, so a description is still returned.
FrontWindow describe_window(platform::Windows& windows, platform::WindowHandle window) {
    FrontWindow front;
    front.pid = windows.pid(window).value_or(0);
    front.path = windows.exe_path(window).value_or("");
    front.app = app_name_from_exe(front.path);
    front.title = first_utf16_units(windows.title(window).value_or(""), 511);
    front.id = platform::window_id(window);
    return front;
}

std::optional<FrontWindow> frontmost_window(platform::Windows& windows, std::uint32_t own_pid) {
    if (auto foreground = windows.foreground(); foreground && is_app_window(windows, *foreground, own_pid, false))
        return describe_window(windows, *foreground);
    auto stack = windows.stack();
    if (!stack) return std::nullopt;
    const std::size_t limit = std::min(stack->size(), max_stack_walk);
    for (std::size_t i = 0; i < limit; ++i) {
        if (is_app_window(windows, (*stack)[i], own_pid, true)) return describe_window(windows, (*stack)[i]);
    }
    return std::nullopt;
}

std::string app_name_from_exe(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // At least five characters are required, so a file named just ".exe" keeps its name. Only the
    // copied tail is lowercased, leaving the name's own case alone.
    if (name.size() >= 5) {
        std::string tail = name.substr(name.size() - 4);
        std::ranges::transform(tail, tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (tail == ".exe") name.resize(name.size() - 4);
    }
    std::ranges::replace(name, '_', ' ');
    return trim_unicode(name);
}

}  // namespace kavri::capture
