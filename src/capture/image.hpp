#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/capture.hpp"

namespace kavri::capture {

using platform::RgbaImage;

// Triangle (bilinear) filter, each channel on its own (see scale_triangle).
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// Fast area-average sampling into width × height, for small previews.
RgbaImage thumbnail_sample(const platform::PixelView& image, std::uint32_t width, std::uint32_t height);
RgbaImage thumbnail_sample(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

// 8-bit RGB JPEG (alpha dropped), 4:2:0 chroma subsampling.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const platform::PixelView& image, int quality);
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace kavri::capture
