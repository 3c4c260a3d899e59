#pragma once
// A JPEG encoded in horizontal bands at once, one thread a band. Each band is a baseline JPEG
// of its own rows with a restart marker after every row of blocks, so the decoder starts afresh
// at every row; joined in order, the bands are one JPEG of the whole picture, block for block
// the same as one encoder would have written it.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/capture.hpp"

namespace kavri::capture {

using JpegBytes = std::vector<std::uint8_t>;

// The height of a row of blocks with 4:2:0 chroma: every band but the last is a whole number
// of them.
inline constexpr std::uint32_t kBlockRows = 16;

// Rows [top, top + rows) of a picture.
struct BandRows {
    std::uint32_t top = 0;
    std::uint32_t rows = 0;
};

// The bands of a picture `height` rows high split `bands` ways, in order; a short picture has
// fewer, as no band is empty.
std::vector<BandRows> band_rows(std::uint32_t height, std::uint32_t bands);

// Rows [top, top + rows) of the view, 4:2:0 at `quality`, a restart marker after every row of
// blocks.
std::expected<JpegBytes, std::string> encode_band(const platform::PixelView& view, std::uint32_t top,
                                                  std::uint32_t rows, int quality);

// Hands an encoder the rows of a band one at a time: row `y` of the band (from 0), `width`
// pixels in `order`, valid until the next call. A plain function and its context, so that it
// can be called between the encoder's own calls.
struct RowSource {
    const std::uint8_t* (*row)(void* context, std::uint32_t y);
    void* context;
    platform::PixelOrder order;
};

// A band `width` x `rows` from its rows, as encode_band writes it. Each thread keeps its own
// encoder and output buffer from one band to the next.
std::expected<JpegBytes, std::string> encode_rows(std::uint32_t width, std::uint32_t rows, int quality,
                                                  const RowSource& source);

// One JPEG `height` rows high from its bands in order, each as `encode_band` wrote it; every
// band but the last a whole number of rows of blocks. Bands that start at a multiple of eight
// rows of blocks are copied as they are; others have their restart markers renumbered.
std::expected<JpegBytes, std::string> join_bands(std::span<const JpegBytes> bands, std::uint32_t height);

}  // namespace kavri::capture
