/*
 * Reads each pixel's alpha byte row by row and stops at the first that is zero; the size checks
 * come first because the loop relies on them to stay within the data.
 */
#include "shell/picture_check.hpp"

#include <cstdint>
#include <cstring>

namespace kavri::shell {

bool drawn_throughout(const PictureRows& picture) {
    if (picture.width <= 0 || picture.height <= 0) return true;
    const auto row_bytes = static_cast<std::size_t>(picture.width) * 4;
    if (picture.stride < 0 || static_cast<std::size_t>(picture.stride) < row_bytes) return false;
    // The last row needs no padding: width 3, height 2 and stride 16 need 16 + 12 = 28 bytes.
    const auto needed = static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height - 1) + row_bytes;
    if (picture.data.size() < needed) return false;
    for (int y = 0; y < picture.height; ++y) {
        const auto offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride);
        const unsigned char* row = picture.data.data() + offset;
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t pixel = 0;
            // Copied because the bytes need not be aligned for a 32-bit read.
            std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
            if ((pixel >> 24) == 0) return false;
        }
    }
    return true;
}

}  // namespace kavri::shell
