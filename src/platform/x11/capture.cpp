#include "platform/x11/capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>

#include "platform/x11/connection.hpp"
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

// XShm when available; nothing when shared memory cannot be set up here.
bool grab_shm(Connection& c, int x, int y, unsigned width, unsigned height, RgbaImage& out, std::uint32_t dx,
              std::uint32_t dy) {
    ::Display* dpy = c.display();
    if (!XShmQueryExtension(dpy)) return false;
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, c.screen()), DefaultDepth(dpy, c.screen()), ZPixmap,
                                    nullptr, &info, width, height);
    if (!image) return false;
    info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (info.shmid < 0) {
        XDestroyImage(image);
        return false;
    }
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    bool ok = info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &info);
    // Marked for removal at once, so the segment goes away with the last detach.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (ok) {
        ok = XShmGetImage(dpy, c.root(), image, x, y, AllPlanes) && !c.sync_error();
        if (ok) copy_into(*image, out, dx, dy);
        XShmDetach(dpy, &info);
        c.sync_error();
    }
    if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    return ok;
}

}  // namespace

Result<RgbaImage> grab_desktop_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    auto c = Connection::open();
    if (!c) return failure(c.error());
    Origin origin = c->origin();
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;

    const long root_w = DisplayWidth(c->display(), c->screen());
    const long root_h = DisplayHeight(c->display(), c->screen());
    const long left = std::max<long>(0, static_cast<long>(x) + origin.x);
    const long top = std::max<long>(0, static_cast<long>(y) + origin.y);
    const long right = std::min<long>(root_w, static_cast<long>(x) + origin.x + static_cast<long>(width));
    const long bottom = std::min<long>(root_h, static_cast<long>(y) + origin.y + static_cast<long>(height));
    if (right <= left || bottom <= top) return out;  // entirely off screen: all black

    const auto dx = static_cast<std::uint32_t>(left - (static_cast<long>(x) + origin.x));
    const auto dy = static_cast<std::uint32_t>(top - (static_cast<long>(y) + origin.y));
    const auto w = static_cast<unsigned>(right - left), h = static_cast<unsigned>(bottom - top);
    if (grab_shm(*c, static_cast<int>(left), static_cast<int>(top), w, h, out, dx, dy)) return out;

    XImage* image = XGetImage(c->display(), c->root(), static_cast<int>(left), static_cast<int>(top), w, h, AllPlanes,
                              ZPixmap);
    if (auto error = c->sync_error(); error || !image) {
        if (image) XDestroyImage(image);
        return failure(fmt::format("could not read the screen: {}", error.value_or("no image")));
    }
    copy_into(*image, out, dx, dy);
    XDestroyImage(image);
    return out;
}

Result<RgbaImage> X11Capture::grab_display(const Display& display) {
    if (!display.x || !display.y || !display.width || !display.height)
        return failure("the display's position or size cannot be read");
    return grab_desktop_rect(*display.x, *display.y, *display.width, *display.height);
}

Result<RgbaImage> X11Capture::grab_window(WindowHandle window) {
    auto frame = X11Windows().frame(window);
    if (!frame) return failure(frame.error());
    return grab_desktop_rect(frame->x, frame->y, frame->width, frame->height);
}

}  // namespace kavri::platform::x11
