/*
 * Declares the checks that tie a capture or an action to one window, with the records passed
 * between them. WindowFacts is a fresh reading, while TargetWindow is what a caller remembers from
 * an earlier one; rect_of puts both through the same geometry tests. Refusals travel up as text in
 * Checked.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "capture/capture_target.hpp"
#include "capture/desktop.hpp"
#include "capture/geometry.hpp"
#include "capture/records.hpp"

namespace kavri::capture {


// The current state of one window.
struct WindowFacts {
    double x = 0, y = 0, w = 0, h = 0;
    std::uint32_t pid = 0;
    std::uint32_t id = 0;
    bool minimised = false;
};

inline ScreenRect rect_of(const TargetWindow& w) { return {w.x, w.y, w.w, w.h}; }
inline ScreenRect rect_of(const WindowFacts& w) { return {w.x, w.y, w.w, w.h}; }
// Drops the minimised flag: the searches pass over minimised windows before calling this, and
// later checks compare against a fresh reading.
inline TargetWindow target_of(const WindowFacts& f) { return {f.x, f.y, f.w, f.h, f.pid, f.id}; }

// Holds either the value or the refusal text; test it before dereferencing, as reading an absent
// value is undefined.
template <class T>
using Checked = std::expected<T, std::string>;

Checked<WindowFacts> window_facts(platform::Windows& windows, platform::WindowHandle window);
Checked<ScreenRect> selected_display(const Desktop& desktop, std::uint32_t display_id);
Checked<TargetWindow> target_window(const Desktop& desktop, std::uint32_t pid, const Target& scope);
Checked<void> check_window_unchanged(const TargetWindow& remembered, const WindowFacts& current);
Checked<void> verify_target_window(const Desktop& desktop, const TargetWindow& remembered);
Checked<void> check_target_uncovered(const Desktop& desktop, const TargetWindow& remembered,
                                     std::span<const Point> aim_points);
Checked<TargetWindow> window_under_pointer(const Desktop& desktop, double px, double py, const Target& scope);

struct ScopeCapture {
    Capture capture;
    // Empty when no window was known or found; the picture was then taken without a window check.
    std::optional<TargetWindow> window;
};

Checked<ScopeCapture> capture_scope(const Desktop& desktop, const std::optional<TargetWindow>& known,
                                    const std::optional<TargetWindow>& front, const Target& scope,
                                    std::optional<std::uint32_t> front_pid);
Checked<Capture> capture_verified(const Desktop& desktop, const std::optional<TargetWindow>& remembered,
                                  const Target& scope);
Checked<void> capture_for_action(const Desktop& desktop, const std::optional<TargetWindow>& remembered,
                                 std::span<const Point> aim_points, const Target& scope, const Frame& observed);

}  // namespace kavri::capture
