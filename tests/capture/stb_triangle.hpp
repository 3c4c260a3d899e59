/*
 * Resizes an RGBA picture with stb's triangle filter, giving tests a second result to compare
 * with. The library's implementation is compiled in here with static linkage, so several test
 * sources can include the header without clashing symbols.
 */
#pragma once
// The triangle filter of stb_image_resize, the reference the program's scaler is held to.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

#include "platform/capture.hpp"

namespace kavri::testing {

inline platform::RgbaImage stb_triangle(const platform::RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    platform::RgbaImage out{width, height, platform::PixelBytes(static_cast<std::size_t>(width) * height * 4, 0)};
    // Alpha is filtered like the other three channels, and the linear setting averages the byte
    // values as they are, without gamma conversion. Clamping repeats the border pixels where the
    // filter reaches outside the picture.
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                               static_cast<int>(image.width * 4), out.pixels.data(), static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                               STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

}  // namespace kavri::testing
