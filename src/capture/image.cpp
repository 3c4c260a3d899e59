#include "capture/image.hpp"

#include <sodium.h>
#include <turbojpeg.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#include <stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <memory>

namespace kavri::capture {

RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
    stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                               static_cast<int>(image.width * 4), out.pixels.data(), static_cast<int>(width),
                               static_cast<int>(height), static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                               STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

RgbaImage thumbnail_sample(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
    for (std::uint32_t oy = 0; oy < height; ++oy) {
        const std::uint64_t y0 = static_cast<std::uint64_t>(oy) * image.height / height;
        const std::uint64_t y1 = std::max<std::uint64_t>(y0 + 1, static_cast<std::uint64_t>(oy + 1) * image.height / height);
        for (std::uint32_t ox = 0; ox < width; ++ox) {
            const std::uint64_t x0 = static_cast<std::uint64_t>(ox) * image.width / width;
            const std::uint64_t x1 =
                std::max<std::uint64_t>(x0 + 1, static_cast<std::uint64_t>(ox + 1) * image.width / width);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = image.pixels.data() + (y * image.width + x0) * 4;
                for (std::uint64_t x = x0; x < x1; ++x, p += 4)
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
            }
            const std::uint64_t n = (y1 - y0) * (x1 - x0);
            std::uint8_t* q = out.pixels.data() + (static_cast<std::size_t>(oy) * width + ox) * 4;
            for (int k = 0; k < 4; ++k) q[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbaImage& image, int quality) {
    std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    if (!encoder) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // RGBX input leaves the alpha byte out of the encoding without a separate RGB copy.
    if (tjCompress2(encoder.get(), image.pixels.data(), static_cast<int>(image.width), 0,
                    static_cast<int>(image.height), TJPF_RGBX, &buffer, &size, TJSAMP_420, quality, 0) != 0) {
        std::string text = tjGetErrorStr2(encoder.get());
        if (buffer) tjFree(buffer);
        return std::unexpected(text);
    }
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    tjFree(buffer);
    return bytes;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1);  // the terminating zero
    return text;
}

}  // namespace kavri::capture
