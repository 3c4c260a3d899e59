#pragma once
// A busy desktop for capture tests and benchmarks: window panels with rows of text strokes,
// a photo-like gradient, a checkerboard of single pixels and a patch of noise, so that a
// scaler or an encoder meets edges at every scale.
#include <cstdint>
#include <random>
#include <vector>

#include "platform/capture.hpp"

namespace kavri::testing {

inline platform::RgbaImage busy_picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 7) {
    platform::RgbaImage image{w, h, platform::PixelBytes(static_cast<std::size_t>(w) * h * 4, 0)};
    std::mt19937 random(seed);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            const std::uint32_t region = (x / 320 + y / 240) % 4;
            std::uint8_t r, g, b;
            if (region == 0) {  // text in a window
                const bool stroke = (y % 22) < 12 && ((x / 7 + y / 22) % 9) < 6 && (x % 7) < 4;
                r = g = b = stroke ? 30 : 245;
                if (y % 240 < 28) r = 60, g = 90, b = 160;  // title bar
            } else if (region == 1) {  // photo-like
                r = static_cast<std::uint8_t>((x * 3 + y) & 255);
                g = static_cast<std::uint8_t>((x + y * 2) & 255);
                b = static_cast<std::uint8_t>(((x ^ y) * 5) & 255);
            } else if (region == 2) {  // single-pixel checkerboard
                r = g = b = ((x ^ y) & 1) ? 255 : 0;
            } else {  // noise
                const auto v = random();
                r = static_cast<std::uint8_t>(v), g = static_cast<std::uint8_t>(v >> 8), b = static_cast<std::uint8_t>(v >> 16);
            }
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    }
    return image;
}

// Mean absolute difference per colour channel of two images of one size.
inline double mean_difference(const platform::RgbaImage& a, const platform::RgbaImage& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
        ++n;
    }
    return n ? sum / static_cast<double>(n) : 0;
}

}  // namespace kavri::testing
