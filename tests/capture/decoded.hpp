#pragma once
// A JPEG decoded to RGB rows, for comparing what two encoders wrote: empty when it does not decode.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavri::capture::test_images {

inline std::vector<std::uint8_t> decoded_rgb(const std::vector<std::uint8_t>& jpeg, int& w, int& h) {
    tjhandle d = tjInitDecompress();
    int sub = 0, space = 0;
    std::vector<std::uint8_t> rgb;
    if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) == 0) {
        rgb.resize(static_cast<std::size_t>(w) * h * 3);
        if (tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) rgb.clear();
    }
    tjDestroy(d);
    return rgb;
}

}  // namespace kavri::capture::test_images
