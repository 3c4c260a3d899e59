#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "platform/screens.hpp"
#include "platform/windows.hpp"

namespace kavri::platform {

// Leaves the bytes of a buffer sized without a value unwritten, where std::allocator would
// zero them: whoever sizes a picture that way fills every byte of it, and zeroing it first
// would be one more pass over the whole picture. Sized with a value, it is filled as usual.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const UnwrittenAllocator&, const UnwrittenAllocator&) noexcept { return true; }
};

using PixelBytes = std::vector<std::uint8_t, UnwrittenAllocator<std::uint8_t>>;

// 8-bit RGBA pixels, rows from the top, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes pixels;
};

// The byte order of four-byte pixels: RGBA (the fourth byte is alpha) or the X server's
// BGRX (the fourth byte is padding, of no value).
enum class PixelOrder { rgba, bgrx };

// Borrowed pixels, four bytes each, rows `stride` bytes apart; valid only while the sink
// that was handed them runs.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    PixelOrder order = PixelOrder::rgba;
};

inline PixelView view_of(const RgbaImage& image) {
    return {image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4,
            PixelOrder::rgba};
}

// One pass from the view into packed RGBA, opaque when the view has no alpha.
RgbaImage to_rgba(const PixelView& source);
// One row of `width` pixels in `order` into packed RGBA at `target`, likewise.
void to_rgba_row(const std::uint8_t* source, std::uint32_t width, PixelOrder order, std::uint8_t* target);

using PixelSink = std::function<void(const PixelView&)>;

// Grabs what a display or a window shows. The view forms hand the pixels to a sink while
// they are still in the facility's own buffer, so a caller that scales or encodes them
// copies nothing; the image forms return a copy as RGBA.
class Capture {
public:
    virtual ~Capture() = default;
    virtual Result<RgbaImage> grab_display(const Display& display) = 0;
    virtual Result<RgbaImage> grab_window(WindowHandle window) = 0;

    virtual Result<void> view_display(const Display& display, const PixelSink& sink) {
        return hand_over(grab_display(display), sink);
    }
    virtual Result<void> view_window(WindowHandle window, const PixelSink& sink) {
        return hand_over(grab_window(window), sink);
    }
    // Gets ready to view the display without reading a pixel of it: what a first view would
    // set up is set up, and the sink is handed a made-up picture of the display's size (here
    // black) in the layout a view hands over, so that the work done on a view gets ready too.
    virtual Result<void> rehearse_display(const Display& display, const PixelSink& sink);

private:
    static Result<void> hand_over(const Result<RgbaImage>& image, const PixelSink& sink) {
        if (!image) return failure(image.error());
        sink(view_of(*image));
        return {};
    }
};

}  // namespace kavri::platform
