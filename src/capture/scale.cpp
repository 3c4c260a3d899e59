#include "capture/scale.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kavri::capture {
namespace {

using platform::PixelOrder;
using platform::PixelView;
using platform::RgbaImage;

constexpr int weight_bits = 14;              // each output's weights add up to 1 << 14
constexpr int middle_shift = 8;              // first pass keeps 6 bits below the 8-bit value
constexpr int final_shift = 2 * weight_bits - middle_shift;

// For every output position, `count` weights over the source positions first, first + 1 ...
struct Taps {
    int count = 0;
    std::vector<std::uint32_t> first;
    std::vector<std::int32_t> weights;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    const double scale = static_cast<double>(out) / in;
    const double support = scale < 1 ? 1 / scale : 1;  // the filter's half width, in source pixels
    const double stretch = scale < 1 ? scale : 1;
    const long last = static_cast<long>(in) - 1;
    std::vector<std::vector<double>> raw(out);
    std::vector<long> lows(out);
    int count = 1;
    for (std::uint32_t o = 0; o < out; ++o) {
        const double center = (o + 0.5) / scale;  // in source coordinates, pixel centres at i + 0.5
        const long from = static_cast<long>(std::floor(center - support - 0.5));
        const long to = static_cast<long>(std::ceil(center + support - 0.5));
        const long low = std::clamp(from, 0L, last), high = std::clamp(to, 0L, last);
        std::vector<double> w(static_cast<std::size_t>(high - low + 1), 0.0);
        for (long i = from; i <= to; ++i) {
            const double v = 1 - std::abs((static_cast<double>(i) + 0.5 - center) * stretch);
            if (v > 0) w[static_cast<std::size_t>(std::clamp(i, 0L, last) - low)] += v;
        }
        lows[o] = low;
        count = std::max(count, static_cast<int>(w.size()));
        raw[o] = std::move(w);
    }
    count = std::min<int>(count, static_cast<int>(in));
    Taps taps;
    taps.count = count;
    taps.first.resize(out);
    taps.weights.assign(static_cast<std::size_t>(out) * count, 0);
    for (std::uint32_t o = 0; o < out; ++o) {
        const long first = std::min(lows[o], static_cast<long>(in) - count);
        taps.first[o] = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (double v : raw[o]) sum += v;
        std::int32_t* w = taps.weights.data() + static_cast<std::size_t>(o) * count;
        std::int32_t given = 0;
        int biggest = 0;
        for (std::size_t k = 0; k < raw[o].size(); ++k) {
            const int slot = static_cast<int>(lows[o] - first) + static_cast<int>(k);
            w[slot] = sum > 0 ? static_cast<std::int32_t>(std::lround(raw[o][k] / sum * (1 << weight_bits))) : 0;
            given += w[slot];
            if (w[slot] > w[biggest]) biggest = slot;
        }
        w[biggest] += (1 << weight_bits) - given;  // exact unity, so flat areas stay exact
    }
    return taps;
}

// One source row through the horizontal taps, into 16-bit values with 6 extra bits.
void filter_row(const std::uint8_t* row, const Taps& taps, std::uint32_t out, std::uint16_t* into) {
    const int count = taps.count;
    for (std::uint32_t o = 0; o < out; ++o) {
        const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[o]) * 4;
        const std::int32_t* w = taps.weights.data() + static_cast<std::size_t>(o) * count;
        std::int32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int k = 0; k < count; ++k, p += 4) {
            a0 += w[k] * p[0];
            a1 += w[k] * p[1];
            a2 += w[k] * p[2];
            a3 += w[k] * p[3];
        }
        constexpr std::int32_t half = 1 << (middle_shift - 1);
        into[4 * o + 0] = static_cast<std::uint16_t>((a0 + half) >> middle_shift);
        into[4 * o + 1] = static_cast<std::uint16_t>((a1 + half) >> middle_shift);
        into[4 * o + 2] = static_cast<std::uint16_t>((a2 + half) >> middle_shift);
        into[4 * o + 3] = static_cast<std::uint16_t>((a3 + half) >> middle_shift);
    }
}

std::uint8_t to_byte(std::int32_t sum) {
    constexpr std::int32_t half = 1 << (final_shift - 1);
    return static_cast<std::uint8_t>(std::clamp((sum + half) >> final_shift, 0, 255));
}

}  // namespace

RgbaImage scale_triangle(const PixelView& source, std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
    const Taps across = triangle_taps(source.width, width);
    const Taps down = triangle_taps(source.height, height);
    const std::size_t row_values = static_cast<std::size_t>(width) * 4;

    // The horizontally filtered source rows the current output row needs, kept in a ring.
    const auto ring_size = static_cast<std::size_t>(down.count);
    std::vector<std::uint16_t> ring(ring_size * row_values);
    std::vector<long> held(ring_size, -1);
    std::vector<std::int32_t> sums(row_values);
    const bool bgrx = source.order == PixelOrder::bgrx;

    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const std::int32_t* w = down.weights.data() + static_cast<std::size_t>(y) * down.count;
        for (int k = 0; k < down.count; ++k) {
            const long row = static_cast<long>(down.first[y]) + k;
            const std::size_t slot = static_cast<std::size_t>(row) % ring_size;
            std::uint16_t* filtered = ring.data() + slot * row_values;
            if (held[slot] != row) {
                filter_row(source.data + static_cast<std::size_t>(row) * source.stride, across, width, filtered);
                held[slot] = row;
            }
            if (w[k] == 0) continue;
            const std::int32_t weight = w[k];
            for (std::size_t i = 0; i < row_values; ++i) sums[i] += weight * filtered[i];
        }
        std::uint8_t* d = out.pixels.data() + static_cast<std::size_t>(y) * row_values;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int32_t* s = sums.data() + 4 * x;
            d[4 * x + 0] = to_byte(bgrx ? s[2] : s[0]);
            d[4 * x + 1] = to_byte(s[1]);
            d[4 * x + 2] = to_byte(bgrx ? s[0] : s[2]);
            d[4 * x + 3] = bgrx ? 255 : to_byte(s[3]);
        }
    }
    return out;
}

}  // namespace kavri::capture
