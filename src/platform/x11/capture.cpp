#include "platform/x11/capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/x11/connection.hpp"
#include "platform/x11/kept_connection.hpp"
#include "platform/x11/windows.hpp"

namespace kavri::platform::x11 {
namespace {

struct Channel {
    unsigned long mask;
    int shift;
    int bits;
};

Channel channel_of(unsigned long mask) {
    if (mask == 0) return {0, 0, 0};
    return {mask, std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t component(unsigned long pixel, const Channel& ch) {
    if (ch.bits == 0) return 0;
    unsigned long value = (pixel & ch.mask) >> ch.shift;
    if (ch.bits >= 8) return static_cast<std::uint8_t>(value >> (ch.bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1ul << ch.bits) - 1));
}

RgbaImage black(std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, PixelBytes(static_cast<std::size_t>(width) * height * 4, 0)};
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
    return out;
}

// Copies an XImage into place at (dx, dy) of the RGBA output.
void copy_into(const XImage& image, RgbaImage& out, std::uint32_t dx, std::uint32_t dy) {
    Channel red = channel_of(image.red_mask), green = channel_of(image.green_mask), blue = channel_of(image.blue_mask);
    const bool fast = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                      image.green_mask == 0xff00 && image.blue_mask == 0xff;
    for (int row = 0; row < image.height; ++row) {
        std::uint8_t* target = out.pixels.data() + ((dy + row) * static_cast<std::size_t>(out.width) + dx) * 4;
        if (fast) {
            const auto* source = reinterpret_cast<const std::uint8_t*>(image.data) + row * image.bytes_per_line;
            for (int col = 0; col < image.width; ++col, source += 4, target += 4) {
                target[0] = source[2];
                target[1] = source[1];
                target[2] = source[0];
                target[3] = 255;
            }
            continue;
        }
        for (int col = 0; col < image.width; ++col, target += 4) {
            unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), col, row);
            target[0] = component(pixel, red);
            target[1] = component(pixel, green);
            target[2] = component(pixel, blue);
            target[3] = 255;
        }
    }
}

bool server_order(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
           image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// Frees an XImage whose pixels belong to the kept segment.
struct SegmentImage {
    XImage* image = nullptr;
    ~SegmentImage() {
        if (!image) return;
        image->data = nullptr;
        XDestroyImage(image);
    }
};

// The rectangle's pixels in the server's own order, straight from the kept segment when
// the whole rectangle is on the screen; otherwise (or in a layout other than 32-bit BGRX)
// placed into an RGBA copy where what lies off the screen stays black.
void hand_over(const XImage& image, bool whole, std::uint32_t width, std::uint32_t height, std::uint32_t dx,
               std::uint32_t dy, const PixelSink& sink) {
    if (whole && server_order(image)) {
        sink(PixelView{reinterpret_cast<const std::uint8_t*>(image.data), width, height,
                       static_cast<std::size_t>(image.bytes_per_line), PixelOrder::bgrx});
        return;
    }
    RgbaImage out = black(width, height);
    copy_into(image, out, dx, dy);
    sink(view_of(out));
}

// Where a desktop rectangle lies on a root of the given size: the part on the screen, and
// where that part sits in the rectangle.
struct Placed {
    long left = 0, top = 0;
    unsigned w = 0, h = 0;
    std::uint32_t dx = 0, dy = 0;
    bool on_screen = false;
    bool whole = false;
};

Placed place(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, Origin origin,
             unsigned root_w, unsigned root_h) {
    Placed p;
    p.left = std::max<long>(0, static_cast<long>(x) + origin.x);
    p.top = std::max<long>(0, static_cast<long>(y) + origin.y);
    const long right = std::min<long>(root_w, static_cast<long>(x) + origin.x + static_cast<long>(width));
    const long bottom = std::min<long>(root_h, static_cast<long>(y) + origin.y + static_cast<long>(height));
    if (right <= p.left || bottom <= p.top) return p;
    p.on_screen = true;
    p.dx = static_cast<std::uint32_t>(p.left - (static_cast<long>(x) + origin.x));
    p.dy = static_cast<std::uint32_t>(p.top - (static_cast<long>(y) + origin.y));
    p.w = static_cast<unsigned>(right - p.left), p.h = static_cast<unsigned>(bottom - p.top);
    p.whole = p.w == width && p.h == height;
    return p;
}

}  // namespace

Result<void> view_desktop_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               const PixelSink& sink, std::optional<std::pair<std::int32_t, std::int32_t>> listed) {
    auto lease = kept_connection();
    if (!lease) return failure(lease.error());
    Connection& c = *lease;
    ::Display* dpy = c.display();
    const Origin origin = listed ? Origin{listed->first, listed->second} : lease->origin();
    // The root's size as Xlib keeps it, brought up to date by every screen change the server
    // has reported so far (the same reports that renew the kept listing and origin): no round
    // trip of its own. A rectangle that does not lie wholly on that root has the size asked of
    // the server before any of it is taken for off the screen, and a screen that shrank since
    // makes the grab below fail, with the same question then.
    lease->take_in_screen_changes();
    auto root_w = static_cast<unsigned>(DisplayWidth(dpy, c.screen()));
    auto root_h = static_cast<unsigned>(DisplayHeight(dpy, c.screen()));
    Placed p = place(x, y, width, height, origin, root_w, root_h);
    const auto ask_root_size = [&]() -> bool {
        ::Window root_return = 0;
        int gx = 0, gy = 0;
        unsigned border = 0, depth = 0;
        if (!XGetGeometry(dpy, c.root(), &root_return, &gx, &gy, &root_w, &root_h, &border, &depth)) return false;
        p = place(x, y, width, height, origin, root_w, root_h);
        return true;
    };
    if (!p.whole && !ask_root_size()) return failure("could not read the screen's size");

    ShmSegment& segment = lease->segment();
    if (p.on_screen && segment.fit(c, static_cast<std::size_t>(root_w) * root_h * 4)) {
        SegmentImage grabbed{XShmCreateImage(dpy, DefaultVisual(dpy, c.screen()), DefaultDepth(dpy, c.screen()),
                                             ZPixmap, segment.info().shmaddr, &segment.info(), p.w, p.h)};
        // The grab waits for its reply, so an error of it or of any request before it is in.
        if (grabbed.image &&
            static_cast<std::size_t>(grabbed.image->bytes_per_line) * p.h <= static_cast<std::size_t>(root_w) * root_h * 4 &&
            XShmGetImage(dpy, c.root(), grabbed.image, static_cast<int>(p.left), static_cast<int>(p.top), AllPlanes) &&
            !c.received_error()) {
            hand_over(*grabbed.image, p.whole, width, height, p.dx, p.dy, sink);
            return {};
        }
        segment.drop(c);  // and read it the slow way below
    }

    // The slow way, with the root's size asked of the server.
    if (!ask_root_size()) return failure("could not read the screen's size");
    if (!p.on_screen) {  // entirely off screen: all black
        RgbaImage out = black(width, height);
        sink(view_of(out));
        return {};
    }
    XImage* image =
        XGetImage(dpy, c.root(), static_cast<int>(p.left), static_cast<int>(p.top), p.w, p.h, AllPlanes, ZPixmap);
    if (auto error = c.sync_error(); error || !image) {
        if (image) XDestroyImage(image);
        return failure(fmt::format("could not read the screen: {}", error.value_or("no image")));
    }
    hand_over(*image, p.whole, width, height, p.dx, p.dy, sink);
    XDestroyImage(image);
    return {};
}

Result<RgbaImage> grab_desktop_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    RgbaImage out;
    auto viewed = view_desktop_rect(x, y, width, height, [&out](const PixelView& view) { out = to_rgba(view); });
    if (!viewed) return failure(viewed.error());
    return out;
}

Result<void> X11Capture::view_display(const Display& display, const PixelSink& sink) {
    if (!display.x || !display.y || !display.width || !display.height)
        return failure("the display's position or size cannot be read");
    return view_desktop_rect(*display.x, *display.y, *display.width, *display.height, sink, display.listed_origin);
}

Result<void> X11Capture::view_window(WindowHandle window, const PixelSink& sink) {
    auto frame = X11Windows().frame(window);
    if (!frame) return failure(frame.error());
    return view_desktop_rect(frame->x, frame->y, frame->width, frame->height, sink);
}

Result<void> X11Capture::rehearse_display(const Display& display, const PixelSink& sink) {
    if (!display.width || !display.height) return failure("the display's size cannot be read");
    auto lease = kept_connection();
    if (!lease) return failure(lease.error());
    Connection& c = *lease;
    ::Display* dpy = c.display();
    ::Window root_return = 0;
    int gx = 0, gy = 0;
    unsigned root_w = 0, root_h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, c.root(), &root_return, &gx, &gy, &root_w, &root_h, &border, &depth))
        return failure("could not read the screen's size");
    const std::uint32_t width = std::min<std::uint32_t>(*display.width, root_w);
    const std::uint32_t height = std::min<std::uint32_t>(*display.height, root_h);
    const std::size_t bytes = static_cast<std::size_t>(root_w) * root_h * 4;
    ShmSegment& segment = lease->segment();
    if (width > 0 && height > 0 && segment.fit(c, bytes)) {
        // Written here first, so that no page of it is new to the system when the server fills it.
        std::memset(segment.data(), 0, bytes);
        // And by the server once, into a pixmap of its own over the segment: a first grab would
        // otherwise find none of the pages mapped on the server's side.
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (XShmQueryVersion(dpy, &major, &minor, &pixmaps) && pixmaps && XShmPixmapFormat(dpy) == ZPixmap) {
            const Pixmap pixmap = XShmCreatePixmap(dpy, c.root(), segment.info().shmaddr, &segment.info(), root_w,
                                                   root_h, DefaultDepth(dpy, c.screen()));
            GC gc = XCreateGC(dpy, pixmap, 0, nullptr);  // its foreground is 0: black
            XFillRectangle(dpy, pixmap, gc, 0, 0, root_w, root_h);
            XFreeGC(dpy, gc);
            XFreePixmap(dpy, pixmap);
            (void)c.sync_error();
        }
        // Made on this side only: the layout the server's pixels would come in.
        SegmentImage layout{XShmCreateImage(dpy, DefaultVisual(dpy, c.screen()), DefaultDepth(dpy, c.screen()),
                                            ZPixmap, segment.info().shmaddr, &segment.info(), width, height)};
        if (layout.image && server_order(*layout.image) &&
            static_cast<std::size_t>(layout.image->bytes_per_line) * height <= bytes) {
            const auto stride = static_cast<std::size_t>(layout.image->bytes_per_line);
            // Noise in every eighth row of blocks: the encoder's buffers then grow about as far as
            // for a picture of a screen, where black would leave them small.
            std::uint32_t state = 2463534242u;
            for (std::uint32_t y = 0; y < height; ++y) {
                if ((y / 16) % 8 != 0) continue;
                std::uint8_t* row = segment.data() + y * stride;
                for (std::uint32_t x = 0; x < width; ++x) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    std::memcpy(row + 4 * std::size_t{x}, &state, 4);
                }
            }
            sink(PixelView{segment.data(), width, height, stride, PixelOrder::bgrx});
            return {};
        }
    }
    return Capture::rehearse_display(display, sink);
}

Result<RgbaImage> X11Capture::grab_display(const Display& display) {
    RgbaImage out;
    auto viewed = view_display(display, [&out](const PixelView& view) { out = to_rgba(view); });
    if (!viewed) return failure(viewed.error());
    return out;
}

Result<RgbaImage> X11Capture::grab_window(WindowHandle window) {
    RgbaImage out;
    auto viewed = view_window(window, [&out](const PixelView& view) { out = to_rgba(view); });
    if (!viewed) return failure(viewed.error());
    return out;
}

}  // namespace kavri::platform::x11
