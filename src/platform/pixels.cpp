#include <cstring>

#include "platform/capture.hpp"

namespace kavri::platform {

RgbaImage to_rgba(const PixelView& source) {
    RgbaImage out{source.width, source.height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(source.width) * source.height * 4)};
    const std::size_t row_bytes = static_cast<std::size_t>(source.width) * 4;
    for (std::uint32_t y = 0; y < source.height; ++y) {
        const std::uint8_t* s = source.data + y * source.stride;
        std::uint8_t* d = out.pixels.data() + y * row_bytes;
        if (source.order == PixelOrder::rgba) {
            std::memcpy(d, s, row_bytes);
            continue;
        }
        // Whole words, so that the compiler turns the loop into vector shuffles.
        for (std::uint32_t x = 0; x < source.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, s + 4 * x, 4);
            v = ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu) | 0xff000000u;
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
    return out;
}

}  // namespace kavri::platform
