/*
 * Answers questions about what windows and the screen show by reading geometry and pixels back
 * from the X server. Each window query is written as a function of a Connection, and on_connection
 * picks the one it runs on: the probe's own if open_own made it, otherwise the shared kept
 * connection under its lease. Pixel comparison works in root coordinates, while bounds and
 * transparent work in desktop coordinates. The digest takes neither path and goes through
 * view_desktop_rect.
 */
#include "platform/x11/screen_probe.hpp"

#include "platform/x11/capture.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/kept_connection.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace kavri::platform::x11 {
namespace {

// The window's place in the root window's coordinates, and its size.
Result<PixelRect> placed_on_root(Connection& c, ::Window window) {
    ::Window root = 0, child = 0;
    int gx = 0, gy = 0, x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // XGetGeometry places a window relative to its parent, which may be a window manager's frame,
    // so only the size is taken from it and the window's own corner is translated to the root.
    const bool read = XGetGeometry(c.display(), window, &root, &gx, &gy, &width, &height, &border, &depth) != 0 &&
                      XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child) != 0;
    // Reading the error also clears it, so a window destroyed meanwhile does not spoil the next
    // query on this connection.
    if (auto error = c.sync_error(); error || !read)
        return failure(fmt::format("could not read the window: {}", error.value_or("gone")));
    return PixelRect{x, y, width, height};
}

Result<PixelRect> bounds_on(Connection& c, ::Window window) {
    auto placed = placed_on_root(c, window);
    if (!placed) return placed;
    const Origin origin = c.origin();
    // With the primary display's corner at root (1920, 0), a window at root (2020, 150) is at
    // desktop (100, 150).
    return PixelRect{placed->x - origin.x, placed->y - origin.y, placed->width, placed->height};
}

Result<bool> transparent_on(Connection& c, ::Window xid, const PixelRect& rect) {
    auto placed = bounds_on(c, xid);
    if (!placed) return failure(placed.error());
    // The rectangle in the window's own coordinates, cut to the window.
    const long left = std::max<long>(0, static_cast<long>(rect.x) - placed->x);
    const long top = std::max<long>(0, static_cast<long>(rect.y) - placed->y);
    // For a window at x 100, 300 wide, and a rectangle at x 50, 100 wide, left is 0 and right is
    // min(300, 50), so columns 0 to 49 are read. XGetImage would fail on a rectangle reaching past
    // the window.
    const long right = std::min<long>(placed->width, static_cast<long>(rect.x) + rect.width - placed->x);
    const long bottom = std::min<long>(placed->height, static_cast<long>(rect.y) + rect.height - placed->y);
    if (right <= left || bottom <= top) return true;  // nothing of the window there
    ::Display* dpy = c.display();
    XImage* image = XGetImage(dpy, xid, static_cast<int>(left), static_cast<int>(top),
                              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), AllPlanes,
                              ZPixmap);
    if (auto error = c.sync_error(); error || !image) {
        if (image) XDestroyImage(image);
        return failure(fmt::format("could not read the window's pixels: {}", error.value_or("no image")));
    }
    // Only a window with an alpha channel can be see-through; an opaque one is never clear.
    bool clear = image->depth == 32 && image->bits_per_pixel == 32;
    // The scan ends after the first row holding a nonzero pixel.
    for (int row = 0; clear && row < image->height; ++row) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
        // Premultiplied ARGB: the transparent pixel is all zero, whatever the byte order.
        clear = std::all_of(line, line + image->width, [](std::uint32_t pixel) { return pixel == 0; });
    }
    XDestroyImage(image);
    return clear;
}

// One pixel of a drawable as 0xAARRGGBB; a drawable without alpha reads opaque.
std::optional<std::uint32_t> pixel_at(::Display* dpy, ::Drawable drawable, int x, int y) {
    XImage* image = XGetImage(dpy, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    // A depth 24 pixel 0x00336699 becomes 0xff336699, so shows_drawn does not take it for a
    // transparent one.
    if (image->depth != 32) pixel |= 0xff000000ul;
    XDestroyImage(image);
    return static_cast<std::uint32_t>(pixel & 0xfffffffful);
}

Result<bool> drawn_on(Connection& c, ::Window window, std::span<const PlacedPoint> points) {
    ::Display* dpy = c.display();
    auto placed = placed_on_root(c, window);
    if (!placed) return failure(placed.error());
    bool seen = false;
    for (const auto& p : points) {
        const int x = p.x - placed->x, y = p.y - placed->y;
        // A point outside is skipped before any read, since the X error it would raise fails the
        // whole query.
        if (x < 0 || y < 0 || x >= static_cast<int>(placed->width) || y >= static_cast<int>(placed->height)) continue;
        const auto own = pixel_at(dpy, window, x, y);
        const auto screen = pixel_at(dpy, c.root(), p.x, p.y);
        if (auto error = c.sync_error(); error) return failure(fmt::format("could not read the pixels: {}", *error));
        // One matching point is enough, and an empty list gives false.
        if (own && screen && shows_drawn(*own, *screen)) seen = true;
    }
    return seen;
}

}  // namespace

bool shows_drawn(std::uint32_t own, std::uint32_t screen) {
    constexpr unsigned kDrawn = 192;  // mostly opaque: a border, not its glow
    constexpr unsigned kSlack = 3;    // the compositing manager's rounding
    const unsigned alpha = (own >> 24) & 0xff;
    // At low alpha the range below accepts nearly any screen colour, so a match would prove
    // nothing.
    if (alpha < kDrawn) return false;
    // Premultiplied: over any colour, each channel of the result lies between its own value and
    // that value plus what its alpha leaves through.
    for (int shift : {16, 8, 0}) {
        const unsigned mine = (own >> shift) & 0xff, seen = (screen >> shift) & 0xff;
        // With alpha 192 and a channel of 128, the screen may show 125 to 194, which is 128 + 63 +
        // 3. The slack is added to seen because subtracting it from mine would wrap below zero.
        if (seen + kSlack < mine || seen > mine + (255 - alpha) + kSlack) return false;
    }
    return true;
}

X11ScreenProbe::X11ScreenProbe() = default;
X11ScreenProbe::~X11ScreenProbe() = default;

Result<std::unique_ptr<ScreenProbe>> X11ScreenProbe::open_own() {
    auto opened = Connection::open();
    if (!opened) return failure(opened.error());
    auto probe = std::make_unique<X11ScreenProbe>();
    probe->own_ = std::make_unique<Connection>(std::move(*opened));
    return probe;
}

template <class Read>
auto X11ScreenProbe::on_connection(Read read) -> decltype(read(std::declval<Connection&>())) {
    if (own_) return read(*own_);
    // The lease holds the connection's mutex until read has returned, so a read function must not
    // ask for kept_connection itself: it would wait on its own thread.
    auto lease = kept_connection();
    if (!lease) return failure(lease.error());
    return read(lease->connection());
}

Result<PixelRect> X11ScreenProbe::bounds(WindowHandle window) {
    return on_connection([&](Connection& c) { return bounds_on(c, static_cast<::Window>(window_id(window))); });
}

Result<bool> X11ScreenProbe::transparent(WindowHandle window, const PixelRect& rect) {
    return on_connection(
        [&](Connection& c) { return transparent_on(c, static_cast<::Window>(window_id(window)), rect); });
}

Result<bool> X11ScreenProbe::drawn_on_screen(WindowHandle window, std::span<const PlacedPoint> points) {
    return on_connection(
        [&](Connection& c) { return drawn_on(c, static_cast<::Window>(window_id(window)), points); });
}

Result<std::uint64_t> X11ScreenProbe::screen_digest(const PixelRect& rect) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the rows' bytes
    auto viewed = view_desktop_rect(rect.x, rect.y, rect.width, rect.height, [&hash](const PixelView& view) {
        for (std::uint32_t row = 0; row < view.height; ++row) {
            const std::uint8_t* p = view.data + row * view.stride;
            // Only width * 4 bytes of a row count, so padding up to the stride cannot change the
            // digest.
            for (std::size_t i = 0, n = static_cast<std::size_t>(view.width) * 4; i < n; ++i) {
                hash ^= p[i];
                hash *= 1099511628211ull;
            }
        }
    });
    if (!viewed) return failure(viewed.error());
    return hash;
}

}  // namespace kavri::platform::x11
