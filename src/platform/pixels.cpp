/*
 * Turns borrowed four-byte pixels into packed RGBA, and supplies the default rehearsal picture.
 * to_rgba appends RGBA rows directly and sends BGRX rows through to_rgba_row and one reused
 * scratch row.
 */
#include <cstring>

#include "platform/capture.hpp"

namespace kavri::platform {

void to_rgba_row(const std::uint8_t* source, std::uint32_t width, PixelOrder order, std::uint8_t* target) {
    if (order == PixelOrder::rgba) {
        std::memcpy(target, source, static_cast<std::size_t>(width) * 4);
        return;
    }
    // Whole words, so that the compiler turns the loop into vector shuffles.
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t v;
        std::memcpy(&v, source + 4 * x, 4);
        // On a little-endian machine the bytes 10 20 30 xx load as xx302010; swapping the outer
        // colour bytes and forcing the top byte gives ff102030, stored as 30 20 10 ff.
        v = ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu) | 0xff000000u;
        std::memcpy(target + 4 * x, &v, 4);
    }
}

RgbaImage to_rgba(const PixelView& source) {
    RgbaImage out{source.width, source.height, {}};
    const std::size_t row_bytes = static_cast<std::size_t>(source.width) * 4;
    // Rows are appended, so the output is written once and never filled first.
    out.pixels.reserve(row_bytes * source.height);
    std::vector<std::uint8_t> row(source.order == PixelOrder::rgba ? 0 : row_bytes);
    for (std::uint32_t y = 0; y < source.height; ++y) {
        // stride may be larger than row_bytes; stepping by it while copying row_bytes drops the
        // padding.
        const std::uint8_t* s = source.data + y * source.stride;
        if (source.order == PixelOrder::rgba) {
            out.pixels.insert(out.pixels.end(), s, s + row_bytes);
            continue;
        }
        to_rgba_row(s, source.width, source.order, row.data());
        out.pixels.insert(out.pixels.end(), row.begin(), row.end());
    }
    return out;
}

Result<void> Capture::rehearse_display(const Display& display, const PixelSink& sink) {
    if (!display.width || !display.height) return failure("the display's size cannot be read");
    RgbaImage black{*display.width, *display.height, {}};
    black.pixels.assign(static_cast<std::size_t>(black.width) * black.height * 4, 0);
    // Every fourth byte from index 3 is alpha; left at zero, the picture would be transparent
    // instead of opaque black.
    for (std::size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
    sink(view_of(black));
    return {};
}

}  // namespace kavri::platform
