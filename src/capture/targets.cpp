/*
 * Lists the desktop's displays and windows as capture targets and as recording sources, then turns
 * a chosen source into a region to record or a small preview. Both lists take their windows from
 * offerable_windows, so the same rules on size, minimising and the app's own windows hold in each.
 * The link between the steps is a source id such as "window:42": recording_sources writes it,
 * resolve_source finds it in a freshly built list, and source_thumbnail parses it to grab a
 * picture. source_region works on a resolved source and clips a window to its display.
 */
#include "capture/targets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "capture/base64.hpp"
#include "capture/capture_target.hpp"
#include "capture/image.hpp"
#include "capture/text.hpp"

namespace kavri::capture {
namespace {

// Both limits are inclusive: a 240 by 160 window is offered, while one that falls short in either
// direction is left out.
constexpr std::uint32_t min_window_width = 240;
constexpr std::uint32_t min_window_height = 160;
constexpr std::string_view own_app_name = "kavri";

// A window that may be offered as a scope or source, with the facts both lists use.
struct ListedWindow {
    platform::WindowHandle handle;
    platform::WindowFrame frame;
    std::string app;
    std::optional<std::string> title;  // nothing when unreadable
};

// Keeps the order of list_windows, which both public lists pass on unchanged. A failed query gives
// an empty list, not an error.
std::vector<ListedWindow> offerable_windows(const Desktop& desktop) {
    std::vector<ListedWindow> result;
    auto windows = desktop.windows->list_windows();
    if (!windows) return result;
    for (auto handle : *windows) {
        // An unreadable minimised state counts as not minimised, so the window stays. An
        // unreadable frame or app name drops it, because both lists need those values.
        if (desktop.windows->minimised(handle).value_or(false)) continue;
        auto frame = desktop.windows->frame(handle);
        if (!frame || frame->width < min_window_width || frame->height < min_window_height) continue;
        auto app = desktop.windows->app_name(handle);
        if (!app || app->empty() || equals_ascii_nocase(*app, own_app_name)) continue;
        auto title = desktop.windows->title(handle);
        result.push_back({handle, *frame, *app, title ? std::optional(*title) : std::nullopt});
    }
    return result;
}

// An empty name is treated like a missing one, so the result always has text. The fallback number
// is the caller's choice: capture_targets passes the display's id, recording_sources its position
// counted from 1.
std::string display_name(const platform::Display& display, std::uint32_t fallback_number) {
    std::string name;
    if (display.friendly_name && !display.friendly_name->empty()) name = *display.friendly_name;
    else if (display.device_name && !display.device_name->empty()) name = *display.device_name;
    else name = fmt::format("Display {}", fallback_number);
    if (display.primary.value_or(false)) name = fmt::format("{} (main)", name);
    return name;
}

Bounds bounds_of(const platform::WindowFrame& f) {
    return {static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.width),
            static_cast<double>(f.height)};
}

// "kind:number" with an unsigned 32-bit decimal number, one optional leading "+".
std::optional<std::pair<std::string_view, std::uint32_t>> parse_source_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view kind = id.substr(0, colon), number = id.substr(colon + 1);
    if (kind != "display" && kind != "window") return std::nullopt;
    // std::from_chars accepts no leading plus, so one is removed first: "window:+42" gives 42,
    // while "window:++42" fails the digit test below.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    // Digits alone can still be too large: 4294967296 does not fit 32 bits, so from_chars reports
    // an error and the id is refused.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // The kind is a view into the caller's id, so that text must outlive the result.
    return std::pair{kind, value};
}

}  // namespace

// Needs all four values; a display with any of them unknown has no rectangle and is skipped by the
// callers here.
std::optional<ScreenRect> display_rect(const platform::Display& d) {
    if (!d.x || !d.y || !d.width || !d.height) return std::nullopt;
    return ScreenRect{static_cast<double>(*d.x), static_cast<double>(*d.y), static_cast<double>(*d.width),
                      static_cast<double>(*d.height)};
}

std::vector<ScreenRect> display_rects(const Desktop& desktop) {
    std::vector<ScreenRect> rects;
    auto displays = desktop.screens->displays();
    if (!displays) return rects;
    for (const auto& d : *displays)
        if (auto r = display_rect(d)) rects.push_back(*r);
    return rects;
}

std::vector<TargetInfo> capture_targets(const Desktop& desktop) {
    // Comes before the first display or window query, so that the coordinates below are read with
    // the awareness already set.
    ensure_dpi_awareness();
    std::vector<TargetInfo> result;
    if (auto displays = desktop.screens->displays()) {
        for (const auto& d : *displays) {
            auto rect = display_rect(d);
            if (!rect) continue;
            TargetInfo info;
            info.target = {TargetKind::display, d.id};
            info.name = display_name(d, d.id);
            info.detail = fmt::format("{}x{}px", *d.width, *d.height);
            info.bounds = {rect->x, rect->y, rect->w, rect->h};
            info.primary = d.primary.value_or(false);
            result.push_back(std::move(info));
        }
    }
    for (const auto& w : offerable_windows(desktop)) {
        TargetInfo info;
        info.target = {TargetKind::window, platform::window_id(w.handle)};
        info.name = w.app;
        // An unreadable or empty title falls back to the window's size, so the detail is not left
        // blank; recording_sources leaves it blank instead.
        info.detail = w.title && !w.title->empty() ? first_chars(*w.title, 48)
                                                   : fmt::format("{}x{}px", w.frame.width, w.frame.height);
        info.bounds = bounds_of(w.frame);
        info.primary = false;
        result.push_back(std::move(info));
    }
    return result;
}

// Edges are half open, so a centre on a shared border belongs to one display only. With displays
// spanning 0 to 1920 and 1920 to 3840, a window at x 1800 and 240 wide has its centre at 1920 and
// gets display 2.
std::uint32_t display_of_window(const ScreenRect& window, const std::vector<ScreenRect>& rects) {
    const Point c{window.x + window.w * 0.5, window.y + window.h * 0.5};
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        if (r.x <= c.x && c.x < r.x + r.w && r.y <= c.y && c.y < r.y + r.h) return static_cast<std::uint32_t>(i + 1);
    }
    double best = 0;
    std::uint32_t chosen = 1;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        // Each overlap is held at zero or more before multiplying; otherwise a display apart from
        // the window in both directions would yield two negatives and a positive area.
        const double ow = std::max(0.0, std::min(window.x + window.w, r.x + r.w) - std::max(window.x, r.x));
        const double oh = std::max(0.0, std::min(window.y + window.h, r.y + r.h) - std::max(window.y, r.y));
        const double area = ow * oh;
        // The test for a positive area is needed because best starts at 0: with >= alone, a
        // display that does not touch the window would replace the default of 1.
        if (area > 0 && area >= best) {
            best = area;
            chosen = static_cast<std::uint32_t>(i + 1);
        }
    }
    return chosen;
}

std::vector<SourceInfo> recording_sources(const Desktop& desktop) {
    auto displays = desktop.screens->displays();
    std::vector<platform::Display> display_list = displays ? std::move(*displays) : std::vector<platform::Display>{};
    const std::vector<ScreenRect> rects = display_rects(desktop);
    std::vector<SourceInfo> result;
    for (const auto& w : offerable_windows(desktop)) {
        SourceInfo info;
        info.id = fmt::format("window:{}", platform::window_id(w.handle));
        info.kind = "window";
        info.name = w.app;
        info.detail = w.title ? first_chars(*w.title, 80) : std::string();
        info.bounds = bounds_of(w.frame);
        info.display = display_of_window({info.bounds.x, info.bounds.y, info.bounds.w, info.bounds.h}, rects);
        info.primary = false;
        result.push_back(std::move(info));
    }
    for (std::size_t i = 0; i < display_list.size() && i < rects.size(); ++i) {
        const auto& d = display_list[i];
        const auto& r = rects[i];
        SourceInfo info;
        info.id = fmt::format("display:{}", d.id);
        info.kind = "display";
        info.name = display_name(d, static_cast<std::uint32_t>(i + 1));
        info.detail = fmt::format("{:.0f} x {:.0f}", r.w, r.h);
        info.bounds = {r.x, r.y, r.w, r.h};
        info.display = static_cast<std::uint32_t>(i + 1);
        info.primary = d.primary.value_or(false);
        result.push_back(std::move(info));
    }
    return result;
}

// The pointer leads into the given vector and is valid only while that vector lives and is not
// changed.
const SourceInfo* find_source(const std::vector<SourceInfo>& sources, std::string_view id) {
    for (const auto& s : sources)
        if (s.id == id) return &s;
    return nullptr;
}

// Builds the list anew, so the bounds returned are current and a window minimised since it was
// picked is no longer found. The source is returned as a copy because the list ends with this
// call.
std::expected<SourceInfo, std::string> resolve_source(const Desktop& desktop, std::string_view id) {
    auto sources = recording_sources(desktop);
    if (const SourceInfo* found = find_source(sources, id)) return *found;
    // Without a colon, find gives npos and the whole id is compared. Any kind other than "window"
    // gets the display message.
    if (id.substr(0, id.find(':')) == "window")
        return std::unexpected(std::string("That window has closed or been minimised. Pick it again."));
    return std::unexpected(std::string("That display is no longer connected. Pick another."));
}

// Expects rects in the numbering used for source.display, where number 1 is rects[0]. A display
// becomes a region by number alone; a window becomes a rectangle, fixed at the bounds held in the
// source.
std::expected<Region, std::string> source_region(const SourceInfo& source, const std::vector<ScreenRect>& rects) {
    if (source.kind == "display") return Region{Region::Kind::display, std::max<std::uint32_t>(source.display, 1)};
    const std::size_t index = source.display == 0 ? 0 : source.display - 1;
    const ScreenRect window{source.bounds.x, source.bounds.y, source.bounds.w, source.bounds.h};
    // When the display number has no rectangle, the window is clipped against itself, which leaves
    // it whole.
    const ScreenRect d = index < rects.size() ? rects[index] : window;
    const double left = std::max(window.x, d.x), right = std::min(window.x + window.w, d.x + d.w);
    const double top = std::max(window.y, d.y), bottom = std::min(window.y + window.h, d.y + d.h);
    const double iw = std::max(0.0, right - left), ih = std::max(0.0, bottom - top);
    if (!(iw >= 2) || !(ih >= 2))
        return std::unexpected(
            std::string("That window is not on a screen right now. Bring it into view and pick it again."));
    // Converting a double outside the integer's range is undefined behaviour, so both helpers
    // clamp first.
    auto to_i32 = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    auto to_u32 = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); };
    Region region;
    region.kind = Region::Kind::rect;
    // Rounds outwards so that partly covered pixels are kept. A left edge of 10.5 and a width of
    // 100 start at 10 and end at 111, giving a width of 101.
    region.x = to_i32(std::floor(left));
    region.y = to_i32(std::floor(top));
    region.w = to_u32(std::ceil(left + iw) - std::floor(left));
    region.h = to_u32(std::ceil(top + ih) - std::floor(top));
    return region;
}

std::expected<std::string, std::string> source_thumbnail(const Desktop& desktop, std::string_view id) {
    auto parsed = parse_source_id(id);
    if (!parsed) return std::unexpected(std::string("not a source id"));
    auto [kind, number] = *parsed;
    // Sampled straight from the facility's buffer: the thumbnail is the only copy made.
    std::optional<RgbaImage> small;
    // The sink leaves its result in small. If it is never called or gets an empty view, small
    // stays unset, and that is reported after the grab's own error has been checked.
    const platform::PixelSink sample = [&small](const platform::PixelView& view) {
        if (view.width == 0 || view.height == 0) return;
        // The smaller ratio makes both sides fit: 1920 by 1080 gives 0.25 and so 480 by 270. The
        // ratio may exceed 1, so a small view is enlarged.
        const double r = std::min(480.0 / view.width, 300.0 / view.height);
        auto side = [r](std::uint32_t v) {
            // Very flat or narrow views would round to zero: 5000 by 4 gives a height of 0.384,
            // which is raised to 1.
            return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * r)));
        };
        small = thumbnail_sample(view, side(view.width), side(view.height));
    };
    platform::Result<void> grabbed;
    if (kind == "window") {
        auto windows = desktop.windows->list_windows();
        if (!windows) return std::unexpected(windows.error());
        // Searches every listed window without the filters of offerable_windows, so an id is
        // matched whatever the window's size or state.
        auto found = std::ranges::find_if(*windows, [&](auto h) { return platform::window_id(h) == number; });
        if (found == windows->end()) return std::unexpected(std::string("that window has closed"));
        grabbed = desktop.grabber->view_window(*found, sample);
    } else {
        auto displays = desktop.screens->displays();
        if (!displays) return std::unexpected(displays.error());
        auto found = std::ranges::find_if(*displays, [&](const auto& d) { return d.id == number; });
        if (found == displays->end()) return std::unexpected(std::string("that display is gone"));
        grabbed = desktop.grabber->view_display(*found, sample);
    }
    if (!grabbed) return std::unexpected(grabbed.error());
    if (!small) return std::unexpected(std::string("the window drew nothing"));
    auto jpeg = encode_jpeg(*small, 72);
    if (!jpeg) return std::unexpected(jpeg.error());
    return fmt::format("data:image/jpeg;base64,{}", base64(*jpeg));
}

}  // namespace kavri::capture
