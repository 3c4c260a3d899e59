#pragma once
#include <cstdint>
#include <vector>

#include "platform/capture.hpp"

namespace kavri::capture {

// With AVX2 (and AVX-512) where the processor has it, or without, for comparing the two: both
// give the same pixels.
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

namespace scale_detail {
// For every output position, `count` weights over the source positions first, first + 1 ...
struct Taps {
    int count = 0;
    std::vector<std::uint32_t> first;
    std::vector<std::int16_t> weights;
};
// Groups [first, last) of four outputs that share their lanes and weights, each window `step`
// source pixels past the one before.
struct RepeatedGroups {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint32_t step = 0;
};
}  // namespace scale_detail

// One resize planned once: its taps are computed here and then shared, read only, by every
// thread that scales rows of it, each with its own scratch.
class TriangleScaler {
public:
    TriangleScaler(std::uint32_t source_width, std::uint32_t source_height, platform::PixelOrder order,
                   std::uint32_t width, std::uint32_t height, ScaleRoad road = ScaleRoad::fastest);

    // One thread's working memory.
    struct Scratch {
        std::vector<std::int16_t> mid;
        std::vector<const std::uint8_t*> rows;
    };
    Scratch scratch() const;

    // Output row `y` into `out` (width x 4 bytes, RGBA), from a source of the planned size and order.
    void row(const platform::PixelView& source, std::uint32_t y, std::uint8_t* out, Scratch& scratch) const;

    bool plans(const platform::PixelView& source, std::uint32_t width, std::uint32_t height) const;

private:
    std::uint32_t source_width_, source_height_, width_, height_;
    platform::PixelOrder order_;
    bool avx2_;
    bool avx512_;
    scale_detail::Taps across_, down_;
    std::vector<std::int16_t> paired_;
    // Four outputs at a time where the processor has AVX-512 and the filter four taps.
    std::vector<std::int16_t> groups_;
    std::vector<std::uint32_t> group_bases_;
    scale_detail::RepeatedGroups repeated_;
};

}  // namespace kavri::capture
