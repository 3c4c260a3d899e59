#pragma once
// The picture a capture sends and keeps: from the grabbed pixels, in one pass over them, the
// RGBA pixels at the size sent (scaled when that size differs) and their JPEG. The work is cut
// into bands of whole rows of blocks that the capture's thread and a kept helper take in turn
// as each finishes one, so that neither waits for the other on a busy machine.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/capture.hpp"

namespace kavri::capture {

// Eight rows of blocks: a band that starts at a multiple of it counts its restart markers as
// the whole picture does, so the bands are joined without being read through.
inline constexpr std::uint32_t kBandRows = 128;

struct EncodedPicture {
    platform::RgbaImage image;
    std::expected<std::vector<std::uint8_t>, std::string> jpeg = std::unexpected(std::string("nothing encoded"));
};

// `view` at width x height, at `quality`.
EncodedPicture encode_picture(const platform::PixelView& view, std::uint32_t width, std::uint32_t height, int quality);

}  // namespace kavri::capture
