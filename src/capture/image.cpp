/*
 * Scales pictures and encodes them as JPEG. The RgbaImage overloads wrap their picture in a view,
 * and thumbnails and encoding work on that view, whose pixel order decides how red and blue are
 * read. The only state that outlasts a call is the encoder each thread keeps.
 */
#include "capture/image.hpp"

#include <turbojpeg.h>

#include <memory>

#include "capture/scale.hpp"

namespace kavri::capture {

RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    return scale_triangle(platform::view_of(image), width, height);
}

// Each output pixel is the average of its own block of source pixels. Scaling a width of 10 to 4
// gives the column ranges 0-1, 2-4, 5-6 and 7-9, so no column is lost or counted twice.
RgbaImage thumbnail_sample(const platform::PixelView& image, std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, platform::PixelBytes(static_cast<std::size_t>(width) * height * 4, 0)};
    // An empty source or target returns the zero-filled picture and keeps the divisions below from
    // dividing by zero.
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
    const bool bgrx = image.order == platform::PixelOrder::bgrx;
    for (std::uint32_t oy = 0; oy < height; ++oy) {
        const std::uint64_t y0 = static_cast<std::uint64_t>(oy) * image.height / height;
        // When enlarging, both bounds can fall on the same row; taking at least one row keeps n
        // above zero.
        const std::uint64_t y1 = std::max<std::uint64_t>(y0 + 1, static_cast<std::uint64_t>(oy + 1) * image.height / height);
        for (std::uint32_t ox = 0; ox < width; ++ox) {
            const std::uint64_t x0 = static_cast<std::uint64_t>(ox) * image.width / width;
            const std::uint64_t x1 =
                std::max<std::uint64_t>(x0 + 1, static_cast<std::uint64_t>(ox + 1) * image.width / width);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = image.data + y * image.stride + x0 * 4;
                for (std::uint64_t x = x0; x < x1; ++x, p += 4)
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            std::uint8_t* q = out.pixels.data() + (static_cast<std::size_t>(oy) * width + ox) * 4;
            // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not 3.
            for (int k = 0; k < 4; ++k) q[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
            // The result is in RGBA order, so red and blue change places and the padding byte
            // becomes full opacity.
            if (bgrx) {
                std::swap(q[0], q[2]);
                q[3] = 255;
            }
        }
    }
    return out;
}

RgbaImage thumbnail_sample(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    return thumbnail_sample(platform::view_of(image), width, height);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const platform::PixelView& image, int quality) {
    // One encoder per thread, kept: setting one up allocates its working memory afresh.
    thread_local std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    if (!encoder) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    // Starting from null lets TurboJPEG allocate the output itself, so it must be released with
    // tjFree on both the failing and the successful path.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The fourth byte (alpha, or the server's padding) is left out of the encoding without a
    // separate three-byte copy.
    const int format = image.order == platform::PixelOrder::bgrx ? TJPF_BGRX : TJPF_RGBX;
    if (tjCompress2(encoder.get(), image.data, static_cast<int>(image.width), static_cast<int>(image.stride),
                    static_cast<int>(image.height), format, &buffer, &size, TJSAMP_420, quality, 0) != 0) {
        std::string text = tjGetErrorStr2(encoder.get());
        if (buffer) tjFree(buffer);
        return std::unexpected(text);
    }
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    tjFree(buffer);
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image, int quality) {
    return encode_jpeg(platform::view_of(image), quality);
}

}  // namespace kavri::capture
