/*
 * Checks that a picture encoded as separate horizontal bands and joined into one JPEG decodes to
 * the very pixels a single encoder would give. A generated picture is laid out like a server grab,
 * cut by band_rows, encoded band by band and passed to join_bands with the full height. The second
 * half feeds join_bands sets that cannot form one picture and pins the message for each.
 */
#include "capture/jpeg_bands.hpp"

#include <gtest/gtest.h>

#include "busy_picture.hpp"
#include "capture/image.hpp"
#include "capture/decoded.hpp"

namespace {

namespace capture = kavri::capture;
using capture::JpegBytes;
using kavri::capture::test_images::decoded_rgb;

// The server's order with padding at the end of each row, as a grab hands it over.
struct ServerPixels {
    std::vector<std::uint8_t> bytes;
    kavri::platform::PixelView view;
};

// The stride is 12 bytes more than the pixels need, and the gap holds 0xEE. An encoder that took
// width times four for the stride would drift further off with each row and fail the comparison.
ServerPixels server_pixels(std::uint32_t w, std::uint32_t h) {
    const auto rgba = kavri::testing::busy_picture(w, h);
    const std::size_t stride = static_cast<std::size_t>(w) * 4 + 12;
    ServerPixels out{std::vector<std::uint8_t>(stride * h, 0xEE), {}};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = rgba.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            std::uint8_t* d = out.bytes.data() + y * stride + x * 4;
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
        }
    // The view points into the heap buffer of out.bytes. Moving the struct keeps that buffer, but
    // a copy's view would still point at the first struct's bytes.
    out.view = {out.bytes.data(), w, h, stride, kavri::platform::PixelOrder::bgrx};
    return out;
}


// A band that fails to encode is reported and left out, so the join then fails too; the empty
// result makes the caller's size checks fail instead of crashing.
JpegBytes banded(const kavri::platform::PixelView& view, std::uint32_t count, int quality = 92) {
    std::vector<JpegBytes> bands;
    for (const auto& rows : capture::band_rows(view.height, count)) {
        auto band = capture::encode_band(view, rows.top, rows.rows, quality);
        EXPECT_TRUE(band) << band.error();
        if (band) bands.push_back(std::move(*band));
    }
    auto joined = capture::join_bands(bands, view.height);
    EXPECT_TRUE(joined) << joined.error();
    return joined ? *joined : JpegBytes{};
}

TEST(JpegBands, JoinedBandsDecodeToTheSamePixelsAsOneEncoder) {
    // Sizes that end inside a row of blocks, and one too short for every band.
    for (auto [w, h] : {std::pair{333u, 250u}, std::pair{640u, 480u}, std::pair{97u, 20u}}) {
        const auto pixels = server_pixels(w, h);
        auto whole = capture::encode_jpeg(pixels.view, 92);
        ASSERT_TRUE(whole) << whole.error();
        int ww = 0, wh = 0;
        const auto expected = decoded_rgb(*whole, ww, wh);
        ASSERT_FALSE(expected.empty());
        // One band sends the whole picture through the join as well. For 250 rows the size check
        // further down allows 8 * (250 / 16 + 1) = 128 extra bytes.
        for (std::uint32_t count : {1u, 2u, 3u, 8u}) {
            const auto jpeg = banded(pixels.view, count);
            int bw = 0, bh = 0;
            const auto got = decoded_rgb(jpeg, bw, bh);
            EXPECT_EQ(bw, static_cast<int>(w)) << w << "x" << h << " in " << count;
            EXPECT_EQ(bh, static_cast<int>(h)) << w << "x" << h << " in " << count;
            // Equality is exact, with no tolerance for JPEG loss: both sides lose the same detail
            // if the bands are encoded alike.
            EXPECT_TRUE(got == expected) << w << "x" << h << " in " << count;
            // A restart marker a row of blocks costs a few bytes a row, no more.
            EXPECT_LT(jpeg.size(), whole->size() + 8 * (h / 16 + 1)) << w << "x" << h << " in " << count;
        }
    }
}

TEST(JpegBands, BandsThatDoNotMakeOnePictureAreRefused) {
    const auto pixels = server_pixels(200, 64);
    auto top = capture::encode_band(pixels.view, 0, 32, 92);
    auto bottom = capture::encode_band(pixels.view, 32, 32, 92);
    auto other_quality = capture::encode_band(pixels.view, 32, 32, 60);
    // 24 is a multiple of 8 but not of 16, which is enough for the join to refuse it. The encoder
    // itself accepts such a band, as the assertion below requires.
    auto uneven = capture::encode_band(pixels.view, 0, 24, 92);
    auto rest = capture::encode_band(pixels.view, 24, 40, 92);
    ASSERT_TRUE(top && bottom && other_quality && uneven && rest);
    // Half the bytes keep the start of the JPEG but lose its end.
    JpegBytes cut(top->begin(), top->begin() + top->size() / 2);
    struct Case {
        const char* name;
        std::vector<JpegBytes> bands;
        std::uint32_t height;
        std::string want;
    };
    // Apart from its one fault each set is consistent: the uneven pair still adds up to 64 rows,
    // and the empty set asks for height 0, so a wrong total cannot be the reason. In the missing
    // rows case 32 + 32 falls short of 80.
    const Case cases[] = {
        {"cut short", {cut, *bottom}, 64, "a band of the picture is not a JPEG"},
        {"another quality", {*top, *other_quality}, 64, "the bands of the picture were encoded differently"},
        {"inside a row of blocks", {*uneven, *rest}, 64, "a band of the picture ends inside a row of blocks"},
        {"rows missing", {*top, *bottom}, 80, "the bands do not make up the picture"},
        {"no bands", {}, 0, "a picture of no bands"},
    };
    for (const auto& c : cases) {
        auto joined = capture::join_bands(c.bands, c.height);
        ASSERT_FALSE(joined) << c.name;
        EXPECT_EQ(joined.error(), c.want) << c.name;
    }
    // Rows 60 to 69 are asked of a picture that ends at row 63.
    EXPECT_FALSE(capture::encode_band(pixels.view, 60, 10, 92)) << "rows past the picture";
}

}  // namespace
