#include "platform/x11/screen_probe.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/x11/capture.hpp"
#include "platform/x11/kept_connection.hpp"

namespace kavri::platform::x11 {
namespace {

Result<PixelRect> bounds_on(KeptConnection::Lease& c, ::Window window) {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = 0;
    const bool read = XGetWindowAttributes(c.display(), window, &attributes) != 0 &&
                      XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child) != 0;
    if (auto error = c.sync_error(); error || !read)
        return failure(fmt::format("could not read the window: {}", error.value_or("gone")));
    const Origin origin = c.origin();
    return PixelRect{x - origin.x, y - origin.y, static_cast<std::uint32_t>(std::max(attributes.width, 0)),
                     static_cast<std::uint32_t>(std::max(attributes.height, 0))};
}

}  // namespace

Result<PixelRect> X11ScreenProbe::bounds(WindowHandle window) {
    auto lease = KeptConnection::shared().lease();
    if (!lease) return failure(lease.error());
    return bounds_on(*lease, static_cast<::Window>(window_id(window)));
}

Result<bool> X11ScreenProbe::transparent(WindowHandle window, const PixelRect& rect) {
    auto lease = KeptConnection::shared().lease();
    if (!lease) return failure(lease.error());
    const auto xid = static_cast<::Window>(window_id(window));
    auto placed = bounds_on(*lease, xid);
    if (!placed) return failure(placed.error());
    // The rectangle in the window's own coordinates, cut to the window.
    const long left = std::max<long>(0, static_cast<long>(rect.x) - placed->x);
    const long top = std::max<long>(0, static_cast<long>(rect.y) - placed->y);
    const long right = std::min<long>(placed->width, static_cast<long>(rect.x) + rect.width - placed->x);
    const long bottom = std::min<long>(placed->height, static_cast<long>(rect.y) + rect.height - placed->y);
    if (right <= left || bottom <= top) return true;  // nothing of the window there
    ::Display* dpy = lease->display();
    XImage* image = XGetImage(dpy, xid, static_cast<int>(left), static_cast<int>(top),
                              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), AllPlanes,
                              ZPixmap);
    if (auto error = lease->sync_error(); error || !image) {
        if (image) XDestroyImage(image);
        return failure(fmt::format("could not read the window's pixels: {}", error.value_or("no image")));
    }
    // Only a window with an alpha channel can be see-through; an opaque one is never clear.
    bool clear = image->depth == 32 && image->bits_per_pixel == 32;
    for (int row = 0; clear && row < image->height; ++row) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
        // Premultiplied ARGB: the transparent pixel is all zero, whatever the byte order.
        clear = std::all_of(line, line + image->width, [](std::uint32_t pixel) { return pixel == 0; });
    }
    XDestroyImage(image);
    return clear;
}

Result<std::uint64_t> X11ScreenProbe::screen_digest(const PixelRect& rect) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the rows' bytes
    auto viewed = view_desktop_rect(rect.x, rect.y, rect.width, rect.height, [&hash](const PixelView& view) {
        for (std::uint32_t row = 0; row < view.height; ++row) {
            const std::uint8_t* p = view.data + row * view.stride;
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
