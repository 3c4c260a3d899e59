#include "capture/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

using Lanes = std::int32_t __attribute__((vector_size(16)));  // one pixel's four channels
using Bytes = std::uint8_t __attribute__((vector_size(4)));

[[gnu::always_inline]] inline Lanes lanes_of(const std::uint8_t* p) {
    Bytes b;
    std::memcpy(&b, p, 4);
    return __builtin_convertvector(b, Lanes);
}

// One source row through the horizontal taps, into 16-bit values with 6 extra bits. The
// common tap counts get loops of a fixed length, which the compiler unrolls.
template <int fixed>
[[gnu::always_inline]] inline void filter_row_with(const std::uint8_t* row, const Taps& taps, std::uint32_t out, std::uint16_t* into) {
    const int count = fixed > 0 ? fixed : taps.count;
    const std::int32_t* w = taps.weights.data();
    constexpr std::int32_t half = 1 << (middle_shift - 1);
    for (std::uint32_t o = 0; o < out; ++o, w += count) {
        const std::uint8_t* p = row + static_cast<std::size_t>(taps.first[o]) * 4;
        Lanes sum = {half, half, half, half};
        for (int k = 0; k < count; ++k) sum += w[k] * lanes_of(p + 4 * k);
        sum >>= middle_shift;
        into[4 * o + 0] = static_cast<std::uint16_t>(sum[0]);
        into[4 * o + 1] = static_cast<std::uint16_t>(sum[1]);
        into[4 * o + 2] = static_cast<std::uint16_t>(sum[2]);
        into[4 * o + 3] = static_cast<std::uint16_t>(sum[3]);
    }
}

// The hot loops are built twice, for AVX2 and for the baseline, and the loader picks one:
// the baseline has no 32-bit vector multiply and no byte widening.
#define KAVRI_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

KAVRI_VECTOR_CLONES
void filter_row(const std::uint8_t* row, const Taps& taps, std::uint32_t out, std::uint16_t* into) {
    switch (taps.count) {
        case 2: return filter_row_with<2>(row, taps, out, into);
        case 3: return filter_row_with<3>(row, taps, out, into);
        case 4: return filter_row_with<4>(row, taps, out, into);
        case 5: return filter_row_with<5>(row, taps, out, into);
        case 6: return filter_row_with<6>(row, taps, out, into);
        default: return filter_row_with<0>(row, taps, out, into);
    }
}

KAVRI_VECTOR_CLONES
void add_weighted(std::int32_t* sums, const std::uint16_t* filtered, std::int32_t weight, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sums[i] += weight * filtered[i];
}

KAVRI_VECTOR_CLONES
void set_weighted(std::int32_t* sums, const std::uint16_t* filtered, std::int32_t weight, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sums[i] = weight * filtered[i];
}

[[gnu::always_inline]] inline std::uint8_t to_byte(std::int32_t sum) {
    constexpr std::int32_t half = 1 << (final_shift - 1);
    return static_cast<std::uint8_t>(std::clamp((sum + half) >> final_shift, 0, 255));
}

KAVRI_VECTOR_CLONES
void finish_row(const std::int32_t* sums, std::uint32_t width, bool bgrx, std::uint8_t* d) {
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::int32_t* s = sums + 4 * x;
        d[4 * x + 0] = to_byte(bgrx ? s[2] : s[0]);
        d[4 * x + 1] = to_byte(s[1]);
        d[4 * x + 2] = to_byte(bgrx ? s[0] : s[2]);
        d[4 * x + 3] = bgrx ? 255 : to_byte(s[3]);
    }
}

}  // namespace

RgbaImage scale_triangle(const PixelView& source, std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, {}};
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) {
        out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
        return out;
    }
    // Rows are appended from a row in cache: the output is written once, never filled first.
    out.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    const Taps across = triangle_taps(source.width, width);
    const Taps down = triangle_taps(source.height, height);
    const std::size_t row_values = static_cast<std::size_t>(width) * 4;

    // The horizontally filtered source rows the current output row needs, kept in a ring.
    const auto ring_size = static_cast<std::size_t>(down.count);
    std::vector<std::uint16_t> ring(ring_size * row_values);
    std::vector<long> held(ring_size, -1);
    std::vector<std::int32_t> sums(row_values);
    std::vector<std::uint8_t> finished(row_values);
    const bool bgrx = source.order == PixelOrder::bgrx;

    for (std::uint32_t y = 0; y < height; ++y) {
        bool started = false;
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
            (started ? add_weighted : set_weighted)(sums.data(), filtered, w[k], row_values);
            started = true;
        }
        if (!started) std::fill(sums.begin(), sums.end(), 0);
        finish_row(sums.data(), width, bgrx, finished.data());
        out.pixels.insert(out.pixels.end(), finished.begin(), finished.end());
    }
    return out;
}

}  // namespace kavri::capture
