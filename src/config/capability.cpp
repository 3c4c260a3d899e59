/*
 * Builds the list of shell commands that the app's own pages may call and answers whether a given
 * call is allowed. page_capability flattens the named groups into full command names and sorts
 * them; Capability::allows then searches that list, so the sorting is a condition for correct
 * answers.
 */
#include "config/capability.hpp"

#include <algorithm>
#include <array>

namespace kavri::config {
namespace {

struct Group {
    std::string_view name;
    std::vector<std::string_view> commands;
};

// The shell's default command sets of its core groups, plus the nine window-changing commands.
// Nothing of the global-shortcut registrar or the updater, and no window close or destroy.
const std::array<Group, 9>& granted_groups() {
    // Built once, on the first call, and then shared. The array's size is fixed, so adding a group
    // means raising the 9 in both places.
    static const std::array<Group, 9> groups{{
        {"app", {"version", "name", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
                 "register_listener", "remove_listener"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                  "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                  "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                  "is_checked", "set_checked", "set_icon"}},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                  "is_absolute"}},
        {"resources", {"close"}},
        {"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                  "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
                  "set_icon_with_as_template"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {// reading
                    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                    "is_always_on_top", "is_always_on_bottom", "is_skip_taskbar", "title", "current_monitor",
                    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
                    "internal_toggle_maximize",
                    // changing
                    "show", "hide", "set_focus", "set_size", "set_position", "set_always_on_top",
                    "set_ignore_cursor_events", "set_visible_on_all_workspaces", "start_dragging"}},
    }};
    return groups;
}

}  // namespace

// Tells only that the name carries the built-in prefix, not that the command is granted.
bool is_builtin_command(std::string_view command) { return command.starts_with(builtin_prefix); }

// All three conditions must hold: a local page under a capability that admits local pages, a
// listed window and a listed command. Names are matched exactly, with no wildcards.
bool Capability::allows(std::string_view command, std::string_view window, bool local_page) const {
    if (!local_page || !local_pages) return false;
    if (std::ranges::find(windows, window) == windows.end()) return false;
    // Binary search needs commands in ascending order; a capability filled in another way must be
    // sorted too, or granted commands may be missed.
    return std::ranges::binary_search(commands, command);
}

Capability page_capability() {
    Capability capability;
    capability.windows = {"main", "overlay", "recctl", "spotlight"};
    capability.local_pages = true;
    for (const auto& group : granted_groups()) {
        for (auto name : group.commands) {
            // The full name is the prefix, the group, a bar and the command, so "show" in the
            // group "window" ends in "window|show". The group keeps equal names apart, such as
            // "new" in image, menu and tray.
            capability.commands.push_back(std::string(builtin_prefix) + std::string(group.name) + "|" +
                                          std::string(name));
        }
    }
    // Sorting comes first because unique drops only neighbouring duplicates; erase then cuts off
    // the leftover tail, and the order remains for the search in allows.
    std::ranges::sort(capability.commands);
    capability.commands.erase(std::ranges::unique(capability.commands).begin(), capability.commands.end());
    return capability;
}

}  // namespace kavri::config
