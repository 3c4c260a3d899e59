#include "windows/overlay_area.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace kavri::app {
namespace {

using nlohmann::json;

// Bounds of the page's pieces in page pixels, each a little above what the page's styles draw.
constexpr double kRingReach = 32;     // the halo and glow beyond the border
constexpr double kPopGrowth = 0.09;   // a ring pops in from 118 % of its size: 9 % on each side
constexpr double kTagHeight = 26;
constexpr double kTagPerChar = 13;    // one line of 13 px bold text: no letter is wider
constexpr double kTagPadding = 18;
constexpr double kCardWidth = 290;
constexpr double kCardHeight = 176;   // six lines of 18 px, two of 15, padding and border
constexpr double kCardReach = 8;      // the caret, and the 4 px of its rise or sink
constexpr double kGap = 12, kMargin = 10;
constexpr double kLabelPerChar = 8, kLabelPadding = 16, kLabelHeight = 22;
constexpr double kMarkPerChar = 16, kMarkPadding = 20, kMarkHeight = 40;
constexpr double kRippleReach = 32;   // a 14 px circle grown to 420 %, its border included
constexpr double kPillWidth = 340, kPillHeight = 44;
constexpr double kHintPerChar = 8, kHintPadding = 26, kHintLine = 17;
// Around what is needed, so that the next drawing nearby finds the window already there.
constexpr double kSlack = 48;
constexpr int kGrid = 32;

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Box grown(double by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
    Box joined(const Box& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

std::optional<Box> join(std::optional<Box> a, const std::optional<Box>& b) {
    if (!b) return a;
    if (!a) return b;
    return a->joined(*b);
}

bool finite_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

std::optional<Box> ring_of(const json& r) {
    if (!r.is_object()) return std::nullopt;
    for (const char* key : {"x", "y", "w", "h"}) {
        if (!r.contains(key) || !finite_number(r[key])) return std::nullopt;
    }
    const double x = r["x"], y = r["y"], w = r["w"], h = r["h"];
    if (w <= 0 || h <= 0) return std::nullopt;
    return Box{x, y, x + w, y + h};
}

std::optional<std::pair<double, double>> point_of(const json& p) {
    if (!p.is_object() || !p.contains("x") || !p.contains("y") || !finite_number(p["x"]) || !finite_number(p["y"])) {
        return std::nullopt;
    }
    return std::pair<double, double>{p["x"].get<double>(), p["y"].get<double>()};
}

std::size_t chars_of(const json& v) {
    if (!v.is_string()) return 0;
    std::size_t n = 0;
    for (unsigned char c : v.get_ref<const std::string&>()) n += (c & 0xC0) != 0x80;
    return n;
}

// The page's placement beside a ring, for a node no larger than w x h: every place it may take.
// The page tries below, above, right and left in turn and takes the first where its node fits;
// a node smaller than w x h may fit on a side where this one does not, so each side up to the
// first where this one fits may be taken.
struct Placer {
    double width, height, k;

    std::optional<Box> beside(const Box& ring, double w, double h) const {
        const double m = kMargin * k, g = kGap * k;
        const double cx = (ring.x0 + ring.x1) / 2, cy = (ring.y0 + ring.y1) / 2;
        const auto clamp_x = [&](double x) { return width - w - m < m ? m : std::clamp(x, m, width - w - m); };
        const auto clamp_y = [&](double y) { return height - h - m < m ? m : std::clamp(y, m, height - h - m); };
        const double below = ring.y1 + g, above = ring.y0 - h - g, right = ring.x1 + g, left = ring.x0 - w - g;
        const double x = clamp_x(cx - w / 2), y = clamp_y(cy - h / 2);
        // A node on top or below sits h high from the ring's edge on its side, whatever its own height.
        const struct {
            bool fits;
            Box at;
        } sides[] = {
            {m <= below && below + h <= height - m, {x, below, x + w, below + h}},
            {m <= above && above + h <= height - m, {x, ring.y0 - g - h, x + w, ring.y0 - g}},
            {m <= right && right + w <= width - m, {right, y, right + w, y + h}},
            {m <= left && left + w <= width - m, {left, y, left + w, y + h}},
        };
        std::optional<Box> out;
        for (const auto& side : sides) {
            out = out ? out->joined(side.at) : side.at;
            if (side.fits) return out;
        }
        // Placed nowhere beside the ring, the node is clamped anywhere on the overlay.
        return Box{0, 0, width, height};
    }
};

Box ring_reach(const Box& r, double k) {
    const double gx = (r.x1 - r.x0) * kPopGrowth, gy = (r.y1 - r.y0) * kPopGrowth;
    return Box{r.x0 - gx, r.y0 - gy, r.x1 + gx, r.y1 + gy}.grown(kRingReach * k);
}

std::optional<Box> tagged_ring(const json& raw, bool with_tag, const Placer& place) {
    const auto ring = ring_of(raw);
    if (!ring) return std::nullopt;
    Box out = ring_reach(*ring, place.k);
    const std::size_t chars = raw.contains("label") ? chars_of(raw["label"]) : 0;
    if (with_tag && chars > 0) {
        const double w = (kTagPerChar * static_cast<double>(chars) + kTagPadding) * place.k;
        if (auto tag = place.beside(*ring, w, kTagHeight * place.k)) out = out.joined(*tag);
    }
    return out;
}

std::optional<Box> card_area(const Box& ring, const Placer& place) {
    const double w = std::min(kCardWidth * place.k, place.width - 2 * kMargin * place.k);
    const double h = std::min(kCardHeight * place.k, place.height - 2 * kMargin * place.k);
    const auto card = place.beside(ring, w, h);
    if (!card) return std::nullopt;
    return card->grown(kCardReach * place.k);
}

std::optional<Box> coach_area(const json& c, const Placer& place) {
    if (!c.is_object() || !c.contains("ring")) return std::nullopt;
    const auto ring = ring_of(c["ring"]);
    if (!ring) return std::nullopt;
    std::optional<Box> out = ring_reach(*ring, place.k);
    if (c.contains("also") && c["also"].is_array()) {
        for (const auto& also : c["also"]) out = join(out, tagged_ring(also, false, place));
    }
    return join(out, card_area(*ring, place));
}

// A ring is soon followed by its coach card beside it: the window takes the card's place from
// the ring on, so that the card comes without a move or a resize (each costs a frame of the
// whole window, and a resize holds the page's drawing until the view has its new size).
std::optional<Box> with_its_card(std::optional<Box> area, const json& ring, const Placer& place) {
    const auto box = ring_of(ring);
    if (!area || !box) return area;
    return join(area, card_area(*box, place));
}

std::optional<Box> gesture_area(const json& g, const Placer& place) {
    if (!g.is_object() || !g.contains("from")) return std::nullopt;
    const auto from = point_of(g["from"]);
    if (!from) return std::nullopt;
    const double k = place.k;
    const auto [fx, fy] = *from;
    // The ghost glides from 120 px left and 70 px below the point to 12 px past it.
    Box out{fx - 128 * k, fy - kRippleReach * k, fx + 40 * k, fy + 100 * k};
    const Box point{fx, fy, fx + 14 * k, fy + 14 * k};
    const std::string kind = g.contains("kind") && g["kind"].is_string() ? g["kind"].get<std::string>() : "";
    // "Preview · Double-click down" is the longest label.
    const double label = (kLabelPerChar * 28 + kLabelPadding) * k;
    if (auto at = place.beside(point, label, kLabelHeight * k)) out = out.joined(*at);
    const double mark = (kMarkPerChar * 5 + kMarkPadding) * k;
    if (auto at = place.beside(point, mark, kMarkHeight * k)) out = out.joined(*at);
    if (kind == "drag" && g.contains("to")) {
        if (const auto to = point_of(g["to"])) {
            const auto [tx, ty] = *to;
            out = out.joined({tx - kRippleReach * k, ty - kRippleReach * k, tx + 40 * k, ty + 40 * k});
        }
    }
    return out;
}

std::optional<Box> hint_area(const json& p, const Placer& place) {
    const double k = place.k;
    const std::size_t chars = p.is_object() && p.contains("text") ? chars_of(p["text"]) : 0;
    const double widest = std::max(k, place.width - 24 * k);
    const double text = kHintPerChar * static_cast<double>(chars) * k;
    const double w = std::min(widest, text + kHintPadding * k);
    const double lines = std::max(1.0, std::ceil(text / std::max(k, w - kHintPadding * k)));
    const double h = (kHintLine * lines + 22) * k;
    return Box{place.width / 2 - w / 2, 18 * k, place.width / 2 + w / 2, 18 * k + h}.grown(8 * k);
}

Box pill_area(const Placer& place) {
    const double k = place.k;
    return {place.width / 2 - kPillWidth / 2 * k, 8 * k, place.width / 2 + kPillWidth / 2 * k, (14 + kPillHeight) * k};
}

bool contains(const PhysicalRect& outer, const PhysicalRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

PhysicalRect clamped(const Box& b, shell::PhysicalSize area) {
    const int x0 = std::clamp(static_cast<int>(std::floor(b.x0)), 0, area.width);
    const int y0 = std::clamp(static_cast<int>(std::floor(b.y0)), 0, area.height);
    const int x1 = std::clamp(static_cast<int>(std::ceil(b.x1)), 0, area.width);
    const int y1 = std::clamp(static_cast<int>(std::ceil(b.y1)), 0, area.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

Box snapped(const Box& b) {
    const auto down = [](double v) { return std::floor(v / kGrid) * kGrid; };
    const auto up = [](double v) { return std::ceil(v / kGrid) * kGrid; };
    return {down(b.x0), down(b.y0), up(b.x1), up(b.y1)};
}

std::optional<Box> box_of(const std::optional<PhysicalRect>& r) {
    if (!r) return std::nullopt;
    return Box{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->x + r->width),
               static_cast<double>(r->y + r->height)};
}

}  // namespace

// Before anything is drawn the window is already as large as a control's ring with its tag and
// card (page pixels), in the area's corner: the first ring then only moves it, as later ones do,
// instead of waiting for the view to take a new size. Empty and see-through, it shows nothing.
constexpr double kFirstWidth = 480, kFirstHeight = 448;

PhysicalRect OverlayArea::before_drawing(shell::PhysicalSize area, double scale) {
    forget();
    area_ = area;
    const double k = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    shown_ = clamped({0, 0, kFirstWidth * k, kFirstHeight * k}, area);
    return shown_;
}

void OverlayArea::forget() {
    guidance_.reset();
    gesture_.reset();
    pill_.reset();
    shown_ = {};
}

std::optional<PhysicalRect> OverlayArea::after(std::string_view event, std::string_view payload,
                                               shell::PhysicalSize area, double scale) {
    if (area != area_) {
        // Placed over another rectangle: what was drawn no longer says where the window goes.
        forget();
        area_ = area;
    }
    const double k = scale > 0 && std::isfinite(scale) ? scale : 1.0;
    const Placer place{static_cast<double>(area.width), static_cast<double>(area.height), k};
    const json p = json::parse(payload, nullptr, false);
    const auto rect = [&](std::optional<Box> b) -> std::optional<PhysicalRect> {
        if (!b) return std::nullopt;
        return clamped(*b, area);
    };
    // The page's own rules: every guidance replaces the last and ends a gesture; "clear" removes
    // all but the pill.
    if (event == "clear") {
        guidance_.reset();
        gesture_.reset();
    } else if (event == "ring") {
        guidance_ = rect(with_its_card(tagged_ring(p, true, place), p, place));
        gesture_.reset();
    } else if (event == "rings") {
        std::optional<Box> all;
        if (p.is_array()) {
            for (const auto& r : p) all = join(all, tagged_ring(r, true, place));
            if (!p.empty()) all = with_its_card(all, p.front(), place);
        }
        guidance_ = rect(all);
        gesture_.reset();
    } else if (event == "coach") {
        guidance_ = rect(coach_area(p, place));
        gesture_.reset();
    } else if (event == "explore-hint") {
        guidance_ = rect(hint_area(p, place));
        gesture_.reset();
    } else if (event == "act") {
        gesture_ = rect(gesture_area(p, place));
    } else if (event == "act-done") {
        gesture_.reset();
    } else if (event == "acting") {
        pill_ = p == json(true) ? rect(pill_area(place)) : std::nullopt;
    } else {
        return std::nullopt;
    }
    const auto needed_box = join(join(box_of(guidance_), box_of(gesture_)), box_of(pill_));
    // Nothing left to draw: the window stays where it is, showing the page's cleared frame.
    if (!needed_box) return std::nullopt;
    const PhysicalRect needed = clamped(*needed_box, area);
    if (needed.width <= 0 || needed.height <= 0) return std::nullopt;
    const auto size_of = [](const PhysicalRect& r) { return static_cast<double>(r.width) * r.height; };
    // A window that already holds it all, and is not much larger, stays: each change costs a frame.
    if (contains(shown_, needed) && size_of(shown_) <= 6 * size_of(needed)) return std::nullopt;
    const PhysicalRect wanted = clamped(snapped(needed_box->grown(kSlack * k)), area);
    // A window that can hold it at its size only moves: the view keeps its size and buffers,
    // and the page draws at once instead of waiting for the new size. So a ring in another
    // place, question after question, costs a move alone.
    if (shown_.width >= needed.width && shown_.height >= needed.height && size_of(shown_) <= 6 * size_of(needed) &&
        shown_.width <= area.width && shown_.height <= area.height) {
        const auto at = [](int lo, int span, int keep, int limit) {
            return std::clamp(lo + span / 2 - keep / 2, 0, limit - keep);
        };
        PhysicalRect moved{at(needed.x, needed.width, shown_.width, area.width),
                           at(needed.y, needed.height, shown_.height, area.height), shown_.width, shown_.height};
        if (contains(moved, needed)) {
            shown_ = moved;
            return shown_;
        }
    }
    shown_ = wanted;
    return shown_;
}

}  // namespace kavri::app
