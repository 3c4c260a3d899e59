/*
 * Finds the window that a capture or an action belongs to and refuses, with a message for the
 * user, when a later look shows something else. Nothing is kept here between calls: the caller
 * holds the remembered TargetWindow, and every check lists the windows afresh through Desktop.
 * Readings from window_facts go to check_window_unchanged, on which verify_target_window and
 * check_target_uncovered build. The capture functions at the end place these checks around
 * capture_target. The code relies on the window list running from front to back.
 */
#include "capture/checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kavri::capture {
namespace {

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// When given, index receives the position in the list, which check_target_uncovered takes as the
// number of windows in front. It is left as it was when the id is not found.
std::optional<platform::WindowHandle> find_window(const std::vector<platform::WindowHandle>& list, std::uint32_t id,
                                                  std::size_t* index = nullptr) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (platform::window_id(list[i]) == id) {
            if (index) *index = i;
            return list[i];
        }
    }
    return std::nullopt;
}

}  // namespace

// A failed reading counts as a change on the screen, for example a window closed since it was
// listed. Callers pass this refusal on instead of skipping the window, because an unread window
// might be the one that matters.
Checked<WindowFacts> window_facts(platform::Windows& windows, platform::WindowHandle window) {
    auto changed = [](const std::string& cause) {
        return refuse(fmt::format("The screen changed while checking its windows. Ask again: {}", cause));
    };
    auto state = windows.state(window);
    if (!state) return changed(state.error());
    const platform::WindowFrame& frame = state->frame;
    return WindowFacts{static_cast<double>(frame.x),     static_cast<double>(frame.y),
                       static_cast<double>(frame.width), static_cast<double>(frame.height),
                       state->pid,                       platform::window_id(window),
                       state->minimised};
}

// Id 0 asks for the first display that reports itself primary, any other id for an exact match.
// There is no fallback to another display: a missing one is refused, so a check never runs against
// the wrong rectangle.
Checked<ScreenRect> selected_display(const Desktop& desktop, std::uint32_t display_id) {
    auto displays = desktop.screens->displays();
    if (!displays) return refuse(fmt::format("Cannot identify the selected display: {}", displays.error()));
    const platform::Display* chosen = nullptr;
    for (const auto& d : *displays) {
        if (display_id != 0) {
            if (d.id == display_id) {
                chosen = &d;
                break;
            }
            continue;
        }
        // An unreadable flag cannot be passed over, since this display might be the primary one.
        // Displays listed after the primary are not asked.
        if (!d.primary) return refuse(fmt::format("Cannot identify the selected display: {}", d.primary.error()));
        if (*d.primary) {
            chosen = &d;
            break;
        }
    }
    if (!chosen) return refuse("The selected display is no longer connected.");
    // Each of the four numbers can carry its own error, and reading an expected that holds none is
    // undefined, so all are tested before the rectangle is built.
    for (const auto* fact : {&chosen->x, &chosen->y})
        if (!*fact) return refuse(fmt::format("Cannot identify the selected display: {}", fact->error()));
    for (const auto* fact : {&chosen->width, &chosen->height})
        if (!*fact) return refuse(fmt::format("Cannot identify the selected display: {}", fact->error()));
    return ScreenRect{static_cast<double>(*chosen->x), static_cast<double>(*chosen->y),
                      static_cast<double>(*chosen->width), static_cast<double>(*chosen->height)};
}

// Takes the first listed window that fits. A window scope matches by id alone and ignores pid;
// other scopes match by owning process, and a display scope also requires some overlap with that
// display.
Checked<TargetWindow> target_window(const Desktop& desktop, std::uint32_t pid, const Target& scope) {
    auto windows = desktop.windows->list_windows();
    if (!windows) return refuse(fmt::format("Cannot identify the target window: {}", windows.error()));
    std::optional<ScreenRect> display;
    if (scope.kind == TargetKind::display) {
        auto d = selected_display(desktop, scope.id);
        if (!d) return refuse(d.error());
        display = *d;
    }
    for (auto handle : *windows) {
        if (scope.kind == TargetKind::window) {
            if (platform::window_id(handle) != scope.id) continue;
        } else {
            auto owner = desktop.windows->pid(handle);
            if (!owner || *owner != pid) continue;
        }
        auto facts = window_facts(*desktop.windows, handle);
        if (!facts) return refuse(facts.error());
        // A minimised or empty window is passed over, so a process whose first window is minimised
        // can still be matched by its next one.
        if (facts->minimised || !is_valid(rect_of(*facts))) continue;
        if (display && !overlaps(*display, rect_of(*facts))) continue;
        if (facts->pid == desktop.windows->own_pid())
            return refuse("Choose the application you want to control, then open Kavri.");
        return target_of(*facts);
    }
    return refuse("The target window is not visible. Open the plug-in and ask again.");
}

// Tests identity first, then visibility, then place, so the message names the most basic
// difference.
Checked<void> check_window_unchanged(const TargetWindow& remembered, const WindowFacts& current) {
    if (current.id != remembered.id || current.pid != remembered.pid)
        return refuse("The target window changed. Ask again before acting.");
    if (current.minimised || !is_valid(rect_of(current)))
        return refuse("The target window is hidden or minimized. Open it and ask again.");
    // The comparison is exact: a window remembered at x 100 and now at 101 is refused, because a
    // point chosen for its old place may now miss.
    if (!(current.x == remembered.x && current.y == remembered.y && current.w == remembered.w &&
          current.h == remembered.h))
        return refuse("The target window moved or resized. Ask again to refresh the action.");
    return {};
}

Checked<void> verify_target_window(const Desktop& desktop, const TargetWindow& remembered) {
    auto windows = desktop.windows->list_windows();
    if (!windows) return refuse(fmt::format("Cannot verify the target window: {}", windows.error()));
    auto found = find_window(*windows, remembered.id);
    if (!found) return refuse("The target window disappeared. Open it and ask again.");
    auto facts = window_facts(*desktop.windows, *found);
    if (!facts) return refuse(facts.error());
    return check_window_unchanged(remembered, *facts);
}

// Only the aim points must be free. A window in front that covers another part of the target does
// not stop the action, but one holding a single aim point does.
Checked<void> check_target_uncovered(const Desktop& desktop, const TargetWindow& remembered,
                                     std::span<const Point> aim_points) {
    const ScreenRect target = rect_of(remembered);
    // all_of is true for an empty list, so having no points is refused separately.
    if (aim_points.empty() || !is_valid(target) ||
        !std::ranges::all_of(aim_points, [&](Point p) { return contains(target, p); }))
        return refuse("The action is outside the remembered target window. Ask again.");
    auto windows = desktop.windows->list_windows();
    if (!windows) return refuse(fmt::format("Cannot verify the target window: {}", windows.error()));
    std::size_t index = 0;
    auto found = find_window(*windows, remembered.id, &index);
    if (!found) return refuse("The target window disappeared. Open it and ask again.");
    auto facts = window_facts(*desktop.windows, *found);
    if (!facts) return refuse(facts.error());
    if (auto unchanged = check_window_unchanged(remembered, *facts); !unchanged) return unchanged;
    const std::uint32_t own = desktop.windows->own_pid();
    // Only entries before the target can cover it: with the target at index 2, entries 0 and 1 are
    // examined. The program's own windows and minimised ones do not count as cover.
    for (std::size_t i = 0; i < index; ++i) {
        auto front = window_facts(*desktop.windows, (*windows)[i]);
        if (!front) return refuse(front.error());
        if (front->pid == own || front->minimised) continue;
        const ScreenRect r = rect_of(*front);
        if (std::ranges::any_of(aim_points, [&](Point p) { return contains(r, p); }))
            return refuse("Another window covers the target control. Reveal it and ask again.");
    }
    return {};
}

Checked<TargetWindow> window_under_pointer(const Desktop& desktop, double px, double py, const Target& scope) {
    std::optional<ScreenRect> display;
    if (scope.kind == TargetKind::display) {
        auto d = selected_display(desktop, scope.id);
        if (!d) return refuse(d.error());
        display = *d;
    }
    auto windows = desktop.windows->list_windows();
    if (!windows) return refuse(fmt::format("Cannot identify the window under the pointer: {}", windows.error()));
    if (!std::isfinite(px) || !std::isfinite(py))
        return refuse("The pointer position is invalid. Point at a visible control and try again.");
    const Point pointer{px, py};
    if (display && !contains(*display, pointer))
        return refuse("Point inside the selected display, then try Explore again.");
    const std::uint32_t own = desktop.windows->own_pid();
    for (auto handle : *windows) {
        auto facts = window_facts(*desktop.windows, handle);
        if (!facts) return refuse(facts.error());
        if (facts->pid == own || facts->minimised || !contains(rect_of(*facts), pointer)) continue;
        // The first window holding the pointer is the topmost there. Searching further for the
        // selected one would return a window that the pointer does not reach.
        if (scope.kind == TargetKind::window && scope.id != facts->id)
            return refuse(
                "The pointer is outside the selected window or another window covers it. Reveal the selected "
                "window and try again.");
        const TargetWindow found = target_of(*facts);
        const Point aim[] = {pointer};
        // This lists the windows again, so a window that moved or came in front since the first
        // listing is noticed before the result is returned.
        if (auto uncovered = check_target_uncovered(desktop, found, aim); !uncovered)
            return refuse(uncovered.error());
        return found;
    }
    return refuse("There is no visible application window at that point. Point inside a control and try again.");
}

// The window comes from known, else front, else front_pid; with a window scope only known is used.
// Finding no window is not a failure: the capture is still taken and the window in the result
// stays empty. A window that was found but fails its check does refuse the capture.
Checked<ScopeCapture> capture_scope(const Desktop& desktop, const std::optional<TargetWindow>& known,
                                    const std::optional<TargetWindow>& front, const Target& scope,
                                    std::optional<std::uint32_t> front_pid) {
    std::optional<TargetWindow> window;
    bool verified = false;
    if (scope.kind == TargetKind::window || known) {
        window = known;
    } else if (front) {
        // Looked up while the bar was hidden: when it still stands as it was, that check is
        // the verification, and the capture follows the wait with one listing, not two.
        if (verify_target_window(desktop, *front)) {
            window = front;
            verified = true;
        } else if (auto found = target_window(desktop, 0, Target{TargetKind::window, front->id})) {
            // The front window no longer stands as remembered, so it is looked up again by id to
            // get its present place. The pid of 0 plays no part in a search by id.
            window = *found;
        }
    } else if (front_pid) {
        if (auto found = target_window(desktop, *front_pid, scope)) window = *found;
    }
    if (window && !verified) {
        if (auto checked = verify_target_window(desktop, *window); !checked) return refuse(checked.error());
    }
    auto capture = capture_target(desktop, scope);
    if (!capture) return refuse(capture.error());
    return ScopeCapture{std::move(*capture), window};
}

// Checking on both sides of the capture ties the picture to the window at its remembered place.
// Without a remembered window neither check runs.
Checked<Capture> capture_verified(const Desktop& desktop, const std::optional<TargetWindow>& remembered,
                                  const Target& scope) {
    if (remembered) {
        if (auto verified = verify_target_window(desktop, *remembered); !verified) return refuse(verified.error());
    }
    auto capture = capture_target(desktop, scope);
    if (!capture) return refuse(capture.error());
    // The window may have moved while the capture was being made; the picture is then dropped.
    if (remembered) {
        if (auto verified = verify_target_window(desktop, *remembered); !verified) return refuse(verified.error());
    }
    return std::move(*capture);
}

// Only the geometry of the new capture is used, to confirm that the screen still matches the frame
// in which the action was chosen; its picture is discarded.
Checked<void> capture_for_action(const Desktop& desktop, const std::optional<TargetWindow>& remembered,
                                 std::span<const Point> aim_points, const Target& scope, const Frame& observed) {
    if (remembered) {
        if (auto uncovered = check_target_uncovered(desktop, *remembered, aim_points); !uncovered) return uncovered;
    }
    auto capture = capture_target(desktop, scope);
    if (!capture) return refuse(capture.error());
    if (!same_frame(capture->frame, observed)) return refuse("The screen or window moved. Ask again before acting.");
    // Taking the capture needs time in which another window can come in front, so the aim points
    // are tested once more.
    if (remembered) {
        if (auto uncovered = check_target_uncovered(desktop, *remembered, aim_points); !uncovered) return uncovered;
    }
    return {};
}

}  // namespace kavri::capture
