#include "capture/picture_encode.hpp"

#include <gtest/gtest.h>

#include "capture/busy_picture.hpp"
#include "capture/image.hpp"
#include "capture/decoded.hpp"
#include "capture/scale.hpp"

namespace kavri::capture {
namespace {

using platform::PixelOrder;
using platform::PixelView;
using test_images::decoded_rgb;


// The bands are taken by two threads in whatever order they get to them, a grab's rows start
// anywhere in memory and the picture's height need not be a whole number of bands: the record
// is still the one-pass road's pixels, and the joined JPEG decodes to what one encoder makes of
// them.
TEST(EncodePicture, BandsTakenByEitherThreadMakeTheSamePictureAsOneEncoder) {
    struct Case {
        std::uint32_t w, h, to_w, to_h;
        std::size_t offset;  // of the first row from an aligned address
    };
    const Case cases[] = {
        {1001, 700, 1001, 700, 4},   // sent as grabbed, an odd width, rows not aligned
        {640, 128, 640, 128, 0},     // exactly one band
        {333, 90, 333, 90, 12},      // shorter than a band
        {1500, 900, 1000, 600, 0},   // scaled by two thirds, as a 4K screen is
    };
    for (const auto& c : cases) {
        const auto picture = testing::busy_picture(c.w, c.h);
        const std::size_t stride = c.w * 4 + 20;
        std::vector<std::uint8_t> server(c.offset + stride * c.h, 0xEE);
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const std::uint8_t* s = picture.pixels.data() + (static_cast<std::size_t>(y) * c.w + x) * 4;
                std::uint8_t* d = server.data() + c.offset + y * stride + x * 4;
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 0;
            }
        const PixelView view{server.data() + c.offset, c.w, c.h, stride, PixelOrder::bgrx};
        const auto reference = c.to_w == c.w ? platform::to_rgba(view) : scale_triangle(view, c.to_w, c.to_h);
        auto one = encode_jpeg(reference, 92);
        ASSERT_TRUE(one) << one.error();
        int ow = 0, oh = 0;
        const auto want = decoded_rgb(*one, ow, oh);
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        for (int run = 0; run < 3; ++run) {
            const EncodedPicture got = encode_picture(view, c.to_w, c.to_h, 92);
            ASSERT_TRUE(got.jpeg) << name << ": " << got.jpeg.error();
            EXPECT_EQ(got.image.width, c.to_w) << name;
            EXPECT_EQ(got.image.height, c.to_h) << name;
            EXPECT_TRUE(got.image.pixels == reference.pixels) << name << ": the record";
            int w = 0, h = 0;
            EXPECT_TRUE(decoded_rgb(*got.jpeg, w, h) == want) << name << ": the JPEG";
            EXPECT_EQ(w, static_cast<int>(c.to_w)) << name;
            EXPECT_EQ(h, static_cast<int>(c.to_h)) << name;
        }
    }
}

}  // namespace
}  // namespace kavri::capture
