/*
 * Holds the triangle scaler to two standards: close to the stb reference, and byte for byte equal
 * to itself whichever way it is run. Generated pictures go in as RGBA and as padded BGRX, through
 * the default road and the plain one, whole and in separate row ranges. Flat colour and the
 * unscaled conversion to RGBA are checked for exact values.
 */
#include "capture/scale.hpp"

#include <gtest/gtest.h>

#include "capture/busy_picture.hpp"
#include "capture/stb_triangle.hpp"

namespace kavri::capture {
namespace {

using platform::PixelOrder;
using platform::PixelView;
using platform::RgbaImage;

// The same picture in the X server's byte order, rows padded as a server may pad them.
std::vector<std::uint8_t> as_bgrx(const RgbaImage& image, std::size_t stride) {
    // Padding is filled with 0x5a rather than zero, so a scaler that read past the end of a row
    // would mix in a visible wrong value.
    std::vector<std::uint8_t> bytes(stride * image.height, 0x5a);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
            std::uint8_t* d = bytes.data() + y * stride + x * 4;
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;  // the padding byte is no alpha
        }
    return bytes;
}

TEST(ScaleTriangle, AsSharpAsTheStbTriangleOnABusyPictureInEitherByteOrder) {
    struct Case {
        std::uint32_t w, h, to_w, to_h;
    };
    // The sizes cover shrinking by whole and fractional factors, enlarging, and pictures so small
    // that the filter reaches over their edges.
    const Case cases[] = {
        {3840, 2160, 2560, 1440},  // a 4K screen as it is sent
        {5120, 1440, 2560, 720},   // halved
        {2561, 10, 2560, 10},      // barely
        {10000, 1, 2560, 1},       // one row
        {100, 50, 480, 240},       // enlarged
        {7, 3, 2, 1},              // fewer pixels than the filter is wide
    };
    for (const auto& c : cases) {
        const RgbaImage picture = testing::busy_picture(c.w, c.h);
        const RgbaImage reference = testing::stb_triangle(picture, c.to_w, c.to_h);
        const RgbaImage rgba = scale_triangle(platform::view_of(picture), c.to_w, c.to_h);
        const std::size_t stride = c.w * 4 + 64;
        const auto server = as_bgrx(picture, stride);
        const RgbaImage bgrx = scale_triangle(PixelView{server.data(), c.w, c.h, stride, PixelOrder::bgrx}, c.to_w, c.to_h);
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        ASSERT_EQ(rgba.width, c.to_w) << name;
        ASSERT_EQ(rgba.height, c.to_h) << name;
        // The reference need not match exactly, since rounding may differ between two
        // implementations; a mean difference of up to 2.0 is accepted. The comparisons that follow
        // are between the scaler's own results and allow no difference.
        EXPECT_LE(testing::mean_difference(rgba, reference), 2.0) << name;
        EXPECT_EQ(bgrx.pixels, rgba.pixels) << name << ": reordered and opaque like the RGBA result";
        const RgbaImage plain =
            scale_triangle(PixelView{server.data(), c.w, c.h, stride, PixelOrder::bgrx}, c.to_w, c.to_h, ScaleRoad::plain);
        EXPECT_EQ(plain.pixels, bgrx.pixels) << name << ": the same without AVX2";
    }
}

// Rows scaled in separate calls must not depend on where the cut falls, or a seam would show where
// the parts meet.
TEST(ScaleTriangle, RowsScaledApartJoinIntoTheWholePicture) {
    const RgbaImage picture = testing::busy_picture(960, 540);
    const auto bgrx = as_bgrx(picture, 960 * 4 + 8);
    const PixelView view{bgrx.data(), 960, 540, 960 * 4 + 8, PixelOrder::bgrx};
    const RgbaImage whole = scale_triangle(view, 640, 360);
    // The cuts split the 360 output rows into 1 and 359, 176 and 184, and 359 and 1, so each side
    // is once a single row.
    for (std::uint32_t cut : {1u, 176u, 359u}) {
        // The upper part passes 360 as its last argument and the lower part leaves it at the
        // default. The height must be the rows asked for in both.
        RgbaImage upper = scale_triangle_rows(view, 640, 360, 0, cut, ScaleRoad::fastest, 360);
        const RgbaImage lower = scale_triangle_rows(view, 640, 360, cut, 360);
        EXPECT_EQ(upper.height, cut);
        EXPECT_EQ(lower.height, 360 - cut);
        // Rows are packed without padding, so appending the lower bytes to the upper ones gives
        // the whole picture.
        upper.pixels.insert(upper.pixels.end(), lower.pixels.begin(), lower.pixels.end());
        EXPECT_TRUE(upper.pixels == whole.pixels) << "cut at " << cut;
    }
}

TEST(ScaleTriangle, KeepsFlatColourExact) {
    RgbaImage flat{1000, 600, {}};
    for (std::size_t i = 0; i < 1000 * 600; ++i) flat.pixels.insert(flat.pixels.end(), {17, 200, 99, 255});
    // 1000 to 333 and 600 to 201 are not whole ratios, so the filter weights vary from pixel to
    // pixel. If they did not add up to exactly one after rounding, the flat colour would shift by
    // a step.
    const RgbaImage out = scale_triangle(platform::view_of(flat), 333, 201);
    // The assertion stops at the first wrong pixel instead of reporting up to 66933 of them.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        ASSERT_EQ((std::array<int, 4>{out.pixels[i], out.pixels[i + 1], out.pixels[i + 2], out.pixels[i + 3]}),
                  (std::array<int, 4>{17, 200, 99, 255}))
            << "pixel " << i / 4;
}

TEST(ToRgba, ReordersServerPixelsAndMakesThemOpaque) {
    const RgbaImage picture = testing::busy_picture(37, 5);
    // The fourth server byte is 0, so an output equal to the picture shows that alpha was set and
    // not copied.
    const auto server = as_bgrx(picture, 37 * 4 + 12);
    const RgbaImage out = platform::to_rgba(PixelView{server.data(), 37, 5, 37 * 4 + 12, PixelOrder::bgrx});
    EXPECT_EQ(out.pixels, picture.pixels);
}

}  // namespace
}  // namespace kavri::capture
