#include "capture/scale.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace kavri::capture {
namespace {

using platform::PixelOrder;
using platform::PixelView;
using platform::RgbaImage;

// Fixed point: each output's weights add up to 1 << 14 in both passes. The vertical pass
// runs first, on the 8-bit source rows, and keeps 6 bits below the 8-bit value in 16-bit
// lanes; the horizontal pass sums those in 32 bits. Both passes give the same numbers with
// AVX2 and without it.
constexpr int weight_bits = 14;
constexpr int middle_bits = 6;
constexpr int final_shift = weight_bits + middle_bits;
constexpr int across_group = 4;  // horizontal taps are taken four at a time

// `count` is the widest filter's nonzero span, rounded up to `multiple`; the extra weights
// are zero.
using Taps = scale_detail::Taps;
using RepeatedGroups = scale_detail::RepeatedGroups;

Taps triangle_taps(std::uint32_t in, std::uint32_t out, int multiple) {
    const double scale = static_cast<double>(out) / in;
    const double support = scale < 1 ? 1 / scale : 1;  // the filter's half width, in source pixels
    const double stretch = scale < 1 ? scale : 1;
    const long last = static_cast<long>(in) - 1;
    std::vector<std::vector<double>> raw(out);
    std::vector<long> lows(out);
    int span = 1;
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
        // Zero weights at the ends are no taps: they would only widen every output's loop.
        std::size_t begin = 0, end = w.size();
        while (end > begin + 1 && w[end - 1] == 0) --end;
        while (begin + 1 < end && w[begin] == 0) ++begin;
        lows[o] = low + static_cast<long>(begin);
        raw[o].assign(w.begin() + static_cast<long>(begin), w.begin() + static_cast<long>(end));
        span = std::max(span, static_cast<int>(raw[o].size()));
    }
    span = std::min<int>(span, static_cast<int>(in));
    Taps taps;
    taps.count = (span + multiple - 1) / multiple * multiple;
    taps.first.resize(out);
    taps.weights.assign(static_cast<std::size_t>(out) * taps.count, 0);
    for (std::uint32_t o = 0; o < out; ++o) {
        const long first = std::min(lows[o], static_cast<long>(in) - span);
        taps.first[o] = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (double v : raw[o]) sum += v;
        std::int16_t* w = taps.weights.data() + static_cast<std::size_t>(o) * taps.count;
        int given = 0;
        int biggest = 0;
        for (std::size_t k = 0; k < raw[o].size(); ++k) {
            const int slot = static_cast<int>(lows[o] - first) + static_cast<int>(k);
            w[slot] = static_cast<std::int16_t>(sum > 0 ? std::lround(raw[o][k] / sum * (1 << weight_bits)) : 0);
            given += w[slot];
            if (w[slot] > w[biggest]) biggest = slot;
        }
        w[biggest] = static_cast<std::int16_t>(w[biggest] + (1 << weight_bits) - given);  // exact unity
    }
    return taps;
}

// One step of the vertical pass, as the AVX2 multiply-high-round does it: the byte with 7
// bits below it, times the weight, rounded at bit 15.
inline std::int16_t vertical_term(std::uint8_t value, std::int16_t weight) {
    return static_cast<std::int16_t>(((static_cast<std::int32_t>(value) << 7) * weight + (1 << 14)) >> 15);
}

inline std::uint8_t to_byte(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (1 << (final_shift - 1))) >> final_shift, 0, 255));
}

// Which source channel lands in each output byte, and whether the fourth is made opaque.
struct Channels {
    std::array<int, 4> from;
    bool opaque;
};

Channels channels_of(PixelOrder order) {
    if (order == PixelOrder::bgrx) return {{2, 1, 0, 3}, true};
    return {{0, 1, 2, 3}, false};
}

void vertical_plain(const std::uint8_t* const* rows, const std::int16_t* w, int count, std::size_t from,
                    std::size_t n, std::int16_t* mid) {
    for (std::size_t i = from; i < n; ++i) {
        std::int16_t sum = 0;
        for (int k = 0; k < count; ++k) sum = static_cast<std::int16_t>(sum + vertical_term(rows[k][i], w[k]));
        mid[i] = sum;
    }
}

void horizontal_plain(const std::int16_t* mid, const Taps& across, std::uint32_t width, Channels ch,
                      std::uint8_t* d) {
    const std::int16_t* w = across.weights.data();
    for (std::uint32_t o = 0; o < width; ++o, w += across.count, d += 4) {
        const std::int16_t* p = mid + static_cast<std::size_t>(across.first[o]) * 4;
        std::int32_t sum[4] = {0, 0, 0, 0};
        for (int k = 0; k < across.count; ++k)
            for (int c = 0; c < 4; ++c) sum[c] += static_cast<std::int32_t>(w[k]) * p[4 * k + c];
        for (int c = 0; c < 4; ++c) d[c] = to_byte(sum[ch.from[c]]);
        if (ch.opaque) d[3] = 255;
    }
}

__attribute__((target("avx2"))) void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* w, int count,
                                                   std::size_t n, std::int16_t* mid) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i sum = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k) {
            const __m256i bytes =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i)));
            sum = _mm256_add_epi16(sum, _mm256_mulhrs_epi16(_mm256_slli_epi16(bytes, 7), _mm256_set1_epi16(w[k])));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mid + i), sum);
    }
    vertical_plain(rows, w, count, i, n, mid);
}

// The same with twice as many lanes, where the processor has AVX-512; `ahead`, when given, is a
// source row to bring into the cache on the way.
__attribute__((target("avx512f,avx512bw"))) void vertical_avx512(const std::uint8_t* const* rows, const std::int16_t* w,
                                                                int count, std::size_t n, std::int16_t* mid,
                                                                const std::uint8_t* ahead) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
        __m512i sum = _mm512_setzero_si512();
        for (int k = 0; k < count; ++k) {
            const __m512i bytes =
                _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i)));
            sum = _mm512_add_epi16(sum, _mm512_mulhrs_epi16(_mm512_slli_epi16(bytes, 7), _mm512_set1_epi16(w[k])));
        }
        _mm512_storeu_si512(mid + i, sum);
    }
    vertical_plain(rows, w, count, i, n, mid);
}

// The horizontal weights laid out for multiply-add: each group of four taps as
// w0 w1 w0 w1 w0 w1 w0 w1 | w2 w3 w2 w3 w2 w3 w2 w3, matching four pixels whose channels are
// shuffled into pairs (pixel 0 and 1 of channel c side by side, likewise 2 and 3).
std::vector<std::int16_t> paired_weights(const Taps& across) {
    std::vector<std::int16_t> paired;
    paired.reserve(across.weights.size() * 4);
    for (std::size_t g = 0; g < across.weights.size(); g += across_group) {
        const std::int16_t* w = across.weights.data() + g;
        for (int half = 0; half < 2; ++half)
            for (int c = 0; c < 4; ++c) paired.insert(paired.end(), {w[2 * half], w[2 * half + 1]});
    }
    return paired;
}

__attribute__((target("avx2"))) void horizontal_avx2(const std::int16_t* mid, const Taps& across,
                                                     const std::int16_t* paired, std::uint32_t from, std::uint32_t width,
                                                     Channels ch, std::uint8_t* d) {
    // Within each 128-bit lane two pixels' channels become pairs, in the output's channel order.
    alignas(32) std::uint8_t pattern[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int c = 0; c < 4; ++c) {
            const int s = ch.from[c];
            std::uint8_t* p = pattern + 16 * lane + 4 * c;
            p[0] = static_cast<std::uint8_t>(2 * s), p[1] = static_cast<std::uint8_t>(2 * s + 1);
            p[2] = static_cast<std::uint8_t>(8 + 2 * s), p[3] = static_cast<std::uint8_t>(9 + 2 * s);
        }
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern));
    const __m128i half = _mm_set1_epi32(1 << (final_shift - 1));
    const __m128i alpha = _mm_set1_epi32(ch.opaque ? static_cast<int>(0xff000000u) : 0);
    const int groups = across.count / across_group;
    for (std::uint32_t o = from; o < width; ++o) {
        const std::int16_t* p = mid + static_cast<std::size_t>(across.first[o]) * 4;
        const std::int16_t* w = paired + static_cast<std::size_t>(o) * across.count * 4;
        __m256i sum = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g, p += 16, w += 16) {
            const __m256i pixels = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), shuffle);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
        }
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s = _mm_srai_epi32(_mm_add_epi32(s, half), final_shift);
        s = _mm_or_si128(_mm_packus_epi16(_mm_packs_epi32(s, s), s), alpha);
        const int bytes = _mm_cvtsi128_si32(s);
        std::memcpy(d + 4 * o, &bytes, 4);
    }
}

bool have_avx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

bool have_avx512() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return have;
}

// With AVX-512 and four taps, four outputs at once: each group of four reads a window of
// sixteen pixels of the vertical pass's row, from which two permutations pick, for every
// output channel, its taps 0 and 1 and its taps 2 and 3 side by side (in the output's channel
// order) for one multiply-add each. Per group: where its window starts, then the two
// permutations' lane numbers and their weights, 32 lanes each.
constexpr std::size_t group_lanes = 4 * 32;

std::vector<std::int16_t> grouped_taps(const Taps& across, std::uint32_t width, Channels ch,
                                       std::vector<std::uint32_t>& bases) {
    std::vector<std::int16_t> groups;
    if (across.count != 4) return groups;
    const std::uint32_t count = width / 4;
    bases.assign(count, 0);
    groups.assign(count * group_lanes, 0);
    for (std::uint32_t g = 0; g < count; ++g) {
        const std::uint32_t base = across.first[4 * g];
        if (across.first[4 * g + 3] + 4 > base + 16) return {};  // a window too wide: none
        bases[g] = base;
        std::int16_t* lanes = groups.data() + g * group_lanes;
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t o = 4 * g + static_cast<std::uint32_t>(j);
            const std::int16_t* w = across.weights.data() + static_cast<std::size_t>(o) * 4;
            for (int c = 0; c < 4; ++c) {
                const int lane = 2 * (4 * j + c);
                const int pixel = static_cast<int>(across.first[o] - base);
                for (int half = 0; half < 2; ++half) {
                    lanes[half * 64 + lane] = static_cast<std::int16_t>((pixel + 2 * half) * 4 + ch.from[c]);
                    lanes[half * 64 + lane + 1] = static_cast<std::int16_t>((pixel + 2 * half + 1) * 4 + ch.from[c]);
                    lanes[half * 64 + 32 + lane] = w[2 * half];
                    lanes[half * 64 + 32 + lane + 1] = w[2 * half + 1];
                }
            }
        }
    }
    return groups;
}

// The longest run of groups from the second on that use the same lanes and weights, each
// window `step` pixels past the one before: where the scale is an exact ratio (4K to 2560 is
// two thirds) that is every group but the edges'.
RepeatedGroups repeated_groups(const std::vector<std::int16_t>& groups, const std::vector<std::uint32_t>& bases) {
    RepeatedGroups run;
    if (bases.size() < 4) return run;
    const std::size_t first = 1;
    const std::uint32_t step = bases[first + 1] - bases[first];
    const std::int16_t* model = groups.data() + first * group_lanes;
    std::size_t last = first + 1;
    while (last < bases.size() && bases[last] - bases[last - 1] == step &&
           std::equal(model, model + group_lanes, groups.data() + last * group_lanes))
        ++last;
    if (last - first < 2) return run;
    return {first, last, step};
}

// GCC 12's AVX-512 headers start some intrinsics from an undefined value and warn of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Four outputs from the window of sixteen pixels at `window`, each channel a 32-bit value
// shifted down to the 8-bit range but not yet clamped.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i horizontal_sums(
    const std::int16_t* window, __m512i lanes01, __m512i weights01, __m512i lanes23, __m512i weights23, __m512i half) {
    const __m512i low = _mm512_loadu_si512(window);
    const __m512i high = _mm512_loadu_si512(window + 32);
    const __m512i taps01 = _mm512_permutex2var_epi16(low, lanes01, high);
    const __m512i taps23 = _mm512_permutex2var_epi16(low, lanes23, high);
    const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(taps01, weights01), _mm512_madd_epi16(taps23, weights23));
    return _mm512_srai_epi32(_mm512_add_epi32(sum, half), final_shift);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void horizontal_group(
    const std::int16_t* window, __m512i lanes01, __m512i weights01, __m512i lanes23, __m512i weights23, __m512i half,
    __m128i alpha, std::uint8_t* d) {
    __m512i sum = horizontal_sums(window, lanes01, weights01, lanes23, weights23, half);
    sum = _mm512_max_epi32(sum, _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm512_cvtusepi32_epi8(sum), alpha));
}

// Sixteen outputs, four groups whose windows lie `step` pixels apart: the two saturating packs
// clamp to 0..255 as the single group's do, and leave output i of group k in the 32-bit
// element 4i + k, which one permutation puts back in order.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void horizontal_four_groups(
    const std::int16_t* window, std::size_t step, __m512i lanes01, __m512i weights01, __m512i lanes23,
    __m512i weights23, __m512i half, __m512i order, __m512i alpha, std::uint8_t* d) {
    const __m512i a = horizontal_sums(window, lanes01, weights01, lanes23, weights23, half);
    const __m512i b = horizontal_sums(window + step, lanes01, weights01, lanes23, weights23, half);
    const __m512i c = horizontal_sums(window + 2 * step, lanes01, weights01, lanes23, weights23, half);
    const __m512i e = horizontal_sums(window + 3 * step, lanes01, weights01, lanes23, weights23, half);
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(a, b), _mm512_packs_epi32(c, e));
    _mm512_storeu_si512(d, _mm512_or_si512(_mm512_permutexvar_epi32(order, bytes), alpha));
}

__attribute__((target("avx512f,avx512bw"))) void horizontal_avx512(const std::int16_t* mid,
                                                                 const std::vector<std::int16_t>& groups,
                                                                 const std::vector<std::uint32_t>& bases,
                                                                 const RepeatedGroups& repeated, bool opaque,
                                                                 std::uint8_t* d) {
    const __m512i half = _mm512_set1_epi32(1 << (final_shift - 1));
    const __m128i alpha = _mm_set1_epi32(opaque ? static_cast<int>(0xff000000u) : 0);
    const std::size_t run_first = std::min(repeated.first, bases.size());
    const std::size_t run_last = std::clamp(repeated.last, run_first, bases.size());
    for (std::size_t g = 0; g < bases.size();) {
        if (g == run_first && run_last > run_first) {
            // The same lanes and weights group after group: held in registers, where reading
            // the table would stream a quarter kilobyte a group through the cache.
            const std::int16_t* lanes = groups.data() + g * group_lanes;
            const __m512i lanes01 = _mm512_loadu_si512(lanes), weights01 = _mm512_loadu_si512(lanes + 32);
            const __m512i lanes23 = _mm512_loadu_si512(lanes + 64), weights23 = _mm512_loadu_si512(lanes + 96);
            const std::int16_t* window = mid + static_cast<std::size_t>(bases[g]) * 4;
            const std::size_t step = static_cast<std::size_t>(repeated.step) * 4;
            const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
            const __m512i alpha4 = _mm512_broadcast_i32x4(alpha);
            for (; g + 4 <= run_last; g += 4, window += 4 * step)
                horizontal_four_groups(window, step, lanes01, weights01, lanes23, weights23, half, order, alpha4,
                                       d + 16 * g);
            for (; g < run_last; ++g, window += step)
                horizontal_group(window, lanes01, weights01, lanes23, weights23, half, alpha, d + 16 * g);
            continue;
        }
        const std::int16_t* lanes = groups.data() + g * group_lanes;
        horizontal_group(mid + static_cast<std::size_t>(bases[g]) * 4, _mm512_loadu_si512(lanes),
                         _mm512_loadu_si512(lanes + 32), _mm512_loadu_si512(lanes + 64), _mm512_loadu_si512(lanes + 96),
                         half, alpha, d + 16 * g);
        ++g;
    }
}
#pragma GCC diagnostic pop

}  // namespace

TriangleScaler::TriangleScaler(std::uint32_t source_width, std::uint32_t source_height, PixelOrder order,
                               std::uint32_t width, std::uint32_t height, ScaleRoad road)
    : source_width_(source_width),
      source_height_(source_height),
      width_(width),
      height_(height),
      order_(order),
      avx2_(road == ScaleRoad::fastest && have_avx2()),
      avx512_(avx2_ && have_avx512()) {
    if (width == 0 || height == 0 || source_width == 0 || source_height == 0) return;
    across_ = triangle_taps(source_width, width, across_group);
    down_ = triangle_taps(source_height, height, 1);
    if (avx2_) paired_ = paired_weights(across_);
    if (avx512_) groups_ = grouped_taps(across_, width, channels_of(order), group_bases_);
    if (groups_.empty()) group_bases_.clear();
    repeated_ = repeated_groups(groups_, group_bases_);
}

bool TriangleScaler::plans(const PixelView& source, std::uint32_t width, std::uint32_t height) const {
    return source.width == source_width_ && source.height == source_height_ && source.order == order_ &&
           width == width_ && height == height_;
}

TriangleScaler::Scratch TriangleScaler::scratch() const {
    // One source-width row after the vertical pass, with room for the padded taps past its end.
    // The sixteen-pixel windows of the last groups may reach as far past it.
    return {std::vector<std::int16_t>(static_cast<std::size_t>(source_width_) * 4 + 64, 0),
            std::vector<const std::uint8_t*>(static_cast<std::size_t>(down_.count))};
}

void TriangleScaler::row(const PixelView& source, std::uint32_t y, std::uint8_t* out, Scratch& scratch) const {
    if (width_ == 0 || down_.count == 0) return;
    const std::size_t mid_values = static_cast<std::size_t>(source_width_) * 4;
    for (int k = 0; k < down_.count; ++k)
        scratch.rows[static_cast<std::size_t>(k)] =
            source.data + static_cast<std::size_t>(down_.first[y] + k) * source.stride;
    const std::int16_t* w = down_.weights.data() + static_cast<std::size_t>(y) * down_.count;
    const Channels ch = channels_of(order_);
    if (avx2_) {
        // The source row three below this output's last is fetched while this one is summed: the
        // grab is far larger than the cache, and the processor's own prefetch comes too late.
        const std::uint32_t ahead_row = down_.first[y] + static_cast<std::uint32_t>(down_.count) + 2;
        const std::uint8_t* ahead = ahead_row < source_height_ ? source.data + ahead_row * source.stride : nullptr;
        if (avx512_) vertical_avx512(scratch.rows.data(), w, down_.count, mid_values, scratch.mid.data(), ahead);
        else vertical_avx2(scratch.rows.data(), w, down_.count, mid_values, scratch.mid.data());
        const auto grouped = static_cast<std::uint32_t>(group_bases_.size() * 4);
        if (grouped > 0) horizontal_avx512(scratch.mid.data(), groups_, group_bases_, repeated_, ch.opaque, out);
        horizontal_avx2(scratch.mid.data(), across_, paired_.data(), grouped, width_, ch, out);
    } else {
        vertical_plain(scratch.rows.data(), w, down_.count, 0, mid_values, scratch.mid.data());
        horizontal_plain(scratch.mid.data(), across_, width_, ch, out);
    }
}

RgbaImage scale_triangle(const PixelView& source, std::uint32_t width, std::uint32_t height, ScaleRoad road) {
    return scale_triangle_rows(source, width, height, 0, height, road);
}

RgbaImage scale_triangle_rows(const PixelView& source, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                              std::uint32_t last, ScaleRoad road, std::uint32_t room_rows) {
    last = std::min(last, height);
    first = std::min(first, last);
    RgbaImage out{width, last - first, {}};
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0) {
        out.pixels.assign(static_cast<std::size_t>(width) * out.height * 4, 0);
        return out;
    }
    // Rows are appended from a row in cache: the output is written once, never filled first.
    out.pixels.reserve(static_cast<std::size_t>(width) * std::max(room_rows, out.height) * 4);
    const TriangleScaler scaler(source.width, source.height, source.order, width, height, road);
    auto scratch = scaler.scratch();
    std::vector<std::uint8_t> finished(static_cast<std::size_t>(width) * 4);
    for (std::uint32_t y = first; y < last; ++y) {
        scaler.row(source, y, finished.data(), scratch);
        out.pixels.insert(out.pixels.end(), finished.begin(), finished.end());
    }
    return out;
}

}  // namespace kavri::capture
