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

// One JPEG `height` rows high from its bands in order, each as `encode_band` wrote it for the
// rows that `band_rows` gave it.
std::expected<JpegBytes, std::string> join_bands(std::span<const JpegBytes> bands, std::uint32_t height);

}  // namespace kavri::capture
