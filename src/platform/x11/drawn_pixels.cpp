#include "platform/x11/drawn_pixels.hpp"

#include "platform/x11/connection.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

#include <optional>

namespace kavri::platform::x11 {
namespace {

// One pixel of a drawable as 0xAARRGGBB; a drawable without alpha reads opaque.
std::optional<unsigned long> pixel_at(::Display* dpy, ::Drawable drawable, int x, int y) {
    XImage* image = XGetImage(dpy, drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    if (image->depth != 32) pixel |= 0xff000000ul;
    XDestroyImage(image);
    return pixel & 0xfffffffful;
}

// The window's pixel is premultiplied: over any colour, each channel of the result lies between
// its own value and that value plus what its alpha leaves through.
bool laid_over(unsigned long own, unsigned long screen) {
    constexpr unsigned kSlack = 3;  // the compositor's rounding
    const unsigned alpha = (own >> 24) & 0xff;
    for (int shift : {16, 8, 0}) {
        const unsigned mine = (own >> shift) & 0xff, seen = (screen >> shift) & 0xff;
        if (seen + kSlack < mine || seen > mine + (255 - alpha) + kSlack) return false;
    }
    return true;
}

}  // namespace

Result<bool> drawn_on_screen(Connection& c, unsigned long xid, std::span<const RootPoint> points) {
    ::Display* dpy = c.display();
    const auto window = static_cast<::Window>(xid);
    int wx = 0, wy = 0;
    ::Window child = 0, root = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    int gx = 0, gy = 0;
    const bool placed = XGetGeometry(dpy, window, &root, &gx, &gy, &width, &height, &border, &depth) != 0 &&
                        XTranslateCoordinates(dpy, window, c.root(), 0, 0, &wx, &wy, &child) != 0;
    if (auto error = c.sync_error(); error || !placed) {
        return failure(fmt::format("could not read the window: {}", error.value_or("gone")));
    }
    constexpr unsigned kDrawn = 192;  // mostly opaque: a border, not its glow
    bool seen = false;
    for (const auto& p : points) {
        const int x = p.x - wx, y = p.y - wy;
        if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) continue;
        const auto own = pixel_at(dpy, window, x, y);
        const auto screen = pixel_at(dpy, c.root(), p.x, p.y);
        if (auto error = c.sync_error(); error) return failure(fmt::format("could not read the pixels: {}", *error));
        if (!own || !screen) continue;
        if (((*own >> 24) & 0xff) >= kDrawn && laid_over(*own, *screen)) seen = true;
    }
    return seen;
}

}  // namespace kavri::platform::x11
