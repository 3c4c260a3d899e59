#include "capture/picture_encode.hpp"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/jpeg_bands.hpp"
#include "capture/kept_worker.hpp"
#include "capture/scale.hpp"

namespace kavri::capture {
namespace {

using Encoded = std::expected<JpegBytes, std::string>;

// Two threads at most: the second halves the time on a quiet machine, while every thread more
// takes its own share of a busy machine's cores, and such a capture stretches further than
// one thread does. On one core there is no helper.
std::size_t helper_count() {
    static const std::size_t count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return cores >= 2 ? std::size_t{1} : std::size_t{0};
    }();
    return count;
}

// The plan of the last scale, kept: the screen's size seldom changes, and planning a 4K
// picture's taps costs as much as scaling a band of it.
std::shared_ptr<const TriangleScaler> scaler_for(const platform::PixelView& view, std::uint32_t width,
                                                 std::uint32_t height) {
    static std::mutex mutex;
    static std::shared_ptr<const TriangleScaler> kept;
    std::lock_guard lock(mutex);
    if (!kept || !kept->plans(view, width, height))
        kept = std::make_shared<const TriangleScaler>(view.width, view.height, view.order, width, height);
    return kept;
}

// The bands of one picture, shared by the threads that take them. A thread reads the pixels
// only for a band it has taken, and the capture waits for every band taken, so one that starts
// late, after the last band is gone, touches nothing but this.
struct Work {
    platform::PixelView view;
    std::uint32_t width = 0;
    std::shared_ptr<const TriangleScaler> scaler;  // none when sent at the grabbed size
    std::uint8_t* record = nullptr;
    int quality = 0;
    std::vector<BandRows> bands;
    std::vector<Encoded> encoded;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
};

// A row of the server's BGRX into the record as RGBA. The record is not read again here, so
// it is written past the cache: the row the encoder reads next is the server's, which this
// has just brought in.
__attribute__((target("avx2"))) void stream_row_avx2(const std::uint8_t* source, std::uint32_t width,
                                                     std::uint8_t* target) {
    std::uint32_t x = 0;
    for (; x < width && reinterpret_cast<std::uintptr_t>(target + 4 * x) % 32 != 0; ++x)
        platform::to_rgba_row(source + 4 * x, 1, platform::PixelOrder::bgrx, target + 4 * x);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15,  //
                                           2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(target + 4 * x),
                            _mm256_or_si256(_mm256_shuffle_epi8(pixels, order), opaque));
    }
    platform::to_rgba_row(source + 4 * x, width - x, platform::PixelOrder::bgrx, target + 4 * x);
}

bool have_avx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Each row is put into the record, scaled or reordered, and handed to the encoder while it
// is still in the cache: the scaled row from the record, the grabbed one from the grab.
struct BandRowsOf {
    Work& work;
    std::uint32_t top;
    std::optional<TriangleScaler::Scratch>& scratch;
};

const std::uint8_t* next_row(void* context, std::uint32_t y) {
    auto* band = static_cast<BandRowsOf*>(context);
    Work& w = band->work;
    const std::uint32_t row = band->top + y;
    std::uint8_t* target = w.record + static_cast<std::size_t>(row) * w.width * 4;
    if (w.scaler) {
        w.scaler->row(w.view, row, target, *band->scratch);
        return target;
    }
    const std::uint8_t* source = w.view.data + static_cast<std::size_t>(row) * w.view.stride;
    if (w.view.order == platform::PixelOrder::bgrx && have_avx2()) stream_row_avx2(source, w.width, target);
    else platform::to_rgba_row(source, w.width, w.view.order, target);
    return source;
}

void take_bands(Work& w) {
    std::optional<TriangleScaler::Scratch> scratch;
    for (;;) {
        const std::size_t i = w.next.fetch_add(1);
        if (i >= w.bands.size()) return;
        try {
            if (w.scaler && !scratch) scratch = w.scaler->scratch();
            BandRowsOf band{w, w.bands[i].top, scratch};
            const platform::PixelOrder fed = w.scaler ? platform::PixelOrder::rgba : w.view.order;
            w.encoded[i] = encode_rows(w.width, w.bands[i].rows, w.quality, RowSource{next_row, &band, fed});
        } catch (const std::exception& error) {
            w.encoded[i] = std::unexpected(std::string(error.what()));
        }
        _mm_sfence();  // the record's streamed rows are seen by whoever reads it next
        std::lock_guard lock(w.mutex);
        if (++w.done == w.bands.size()) w.finished.notify_all();
    }
}

}  // namespace

EncodedPicture encode_picture(const platform::PixelView& view, std::uint32_t width, std::uint32_t height, int quality) {
    EncodedPicture out;
    // Unwritten: every row is written below, or the picture is refused.
    out.image = {width, height, platform::PixelBytes(static_cast<std::size_t>(width) * height * 4)};
    if (width == 0 || height == 0 || view.width == 0 || view.height == 0) {
        out.jpeg = std::unexpected(std::string("an empty picture"));
        return out;
    }
    auto work = std::make_shared<Work>();
    work->view = view;
    work->width = width;
    if (width != view.width || height != view.height) work->scaler = scaler_for(view, width, height);
    work->record = out.image.pixels.data();
    work->quality = quality;
    for (std::uint32_t top = 0; top < height; top += kBandRows)
        work->bands.push_back({top, std::min(kBandRows, height - top)});
    work->encoded.resize(work->bands.size(), std::unexpected(std::string()));

    // A helper that is busy, or cannot be started, leaves all the bands to this thread.
    for (std::size_t h = 0; h < helper_count() && work->bands.size() > 1; ++h) {
        try {
            (void)KeptWorker::helper(h).offer([work] { take_bands(*work); }, true);
        } catch (const std::bad_alloc&) {
        }
    }
    take_bands(*work);
    {
        std::unique_lock lock(work->mutex);
        work->finished.wait(lock, [&] { return work->done == work->bands.size(); });
    }
    std::vector<JpegBytes> bands;
    bands.reserve(work->encoded.size());
    for (Encoded& band : work->encoded) {
        if (!band) {
            out.jpeg = std::unexpected(band.error());
            return out;
        }
        bands.push_back(std::move(*band));
    }
    out.jpeg = join_bands(bands, height);
    return out;
}

}  // namespace kavri::capture
