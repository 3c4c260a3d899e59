#pragma once
// Whether a picture is drawn throughout an area, as a window that holds back a partial frame asks.
#include <cstddef>
#include <span>

namespace kavri::shell {

// A picture as cairo keeps an ARGB32 image: rows of `stride` bytes, 32-bit pixels in the
// machine's byte order, alpha in the top byte.
struct PictureRows {
    std::span<const unsigned char> data;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// True when no pixel of the picture is wholly clear: a page that paints every pixel of the area
// has drawn all of it. A picture whose rows do not fit its data is not drawn.
bool drawn_throughout(const PictureRows& picture);

}  // namespace kavri::shell
