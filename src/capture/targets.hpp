#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/desktop.hpp"
#include "capture/geometry.hpp"
#include "capture/records.hpp"

namespace kavri::capture {

// What the recorder records.
struct Region {
    enum class Kind { main_display, display, rect };
    Kind kind = Kind::main_display;
    std::uint32_t display = 0;  // counted from 1, for Kind::display
    std::int32_t x = 0, y = 0;  // for Kind::rect
    std::uint32_t w = 0, h = 0;
    bool operator==(const Region&) const = default;
};

// Capture scopes for the bar: displays, then windows front to back. Never fails.
std::vector<TargetInfo> capture_targets(const Desktop& desktop);

// Recording sources: windows front to back, then displays. Never fails.
std::vector<SourceInfo> recording_sources(const Desktop& desktop);

std::optional<ScreenRect> display_rect(const platform::Display& display);
std::vector<ScreenRect> display_rects(const Desktop& desktop);

const SourceInfo* find_source(const std::vector<SourceInfo>& sources, std::string_view id);
std::expected<SourceInfo, std::string> resolve_source(const Desktop& desktop, std::string_view id);
std::expected<Region, std::string> source_region(const SourceInfo& source, const std::vector<ScreenRect>& rects);

// A JPEG data URL of the source fitted into 480 × 300.
std::expected<std::string, std::string> source_thumbnail(const Desktop& desktop, std::string_view id);

// The display number (from 1) of a window: the display holding its centre, else the one it
// overlaps most (the later on a tie), else 1.
std::uint32_t display_of_window(const ScreenRect& window, const std::vector<ScreenRect>& rects);

}  // namespace kavri::capture
