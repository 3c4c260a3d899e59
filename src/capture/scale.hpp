#pragma once
#include <cstdint>

#include "platform/capture.hpp"

namespace kavri::capture {

// With AVX2 where the processor has it, or without, for comparing the two: both give the
// same pixels.
enum class ScaleRoad { fastest, plain };

// Triangle (bilinear) filter resize of four-channel pixels into RGBA, edges clamped: when
// shrinking, the triangle widens to the scale so that every source pixel counts. Fixed point
// with the taps computed once per call, the vertical pass first; from BGRX the output is
// reordered and its alpha set opaque, from RGBA alpha is filtered like the colours.
platform::RgbaImage scale_triangle(const platform::PixelView& source, std::uint32_t width, std::uint32_t height,
                                   ScaleRoad road = ScaleRoad::fastest);

// Rows [first, last) of that same picture, `last - first` rows high, with room reserved for
// `room_rows` rows so that more can be appended without a copy.
platform::RgbaImage scale_triangle_rows(const platform::PixelView& source, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t first, std::uint32_t last, ScaleRoad road = ScaleRoad::fastest,
                                        std::uint32_t room_rows = 0);

}  // namespace kavri::capture
