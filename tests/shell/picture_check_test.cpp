#include "shell/picture_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kavri::shell::drawn_throughout;
using kavri::shell::PictureRows;

// A 5x3 picture of stride 24 (a pixel's worth of padding, left clear), every pixel at `alpha`.
struct Picture {
    static constexpr int kWidth = 5, kHeight = 3, kStride = 24;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kStride * kHeight, 0);
    explicit Picture(std::uint32_t alpha) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) set(x, y, alpha << 24 | 0x101010u * (alpha > 0 ? 1u : 0u));
    }
    void set(int x, int y, std::uint32_t pixel) { std::memcpy(&bytes[y * kStride + x * 4], &pixel, sizeof pixel); }
    PictureRows rows() const { return {bytes, kStride, kWidth, kHeight}; }
};

TEST(PictureCheck, OnlyAPictureWithNoClearPixelIsDrawnThroughout) {
    EXPECT_TRUE(drawn_throughout(Picture(0xff).rows()));
    EXPECT_TRUE(drawn_throughout(Picture(1).rows()));  // faint is drawn; the padding is not looked at
    EXPECT_FALSE(drawn_throughout(Picture(0).rows()));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{4, 2}, std::pair{2, 1}}) {
        Picture picture(0xe0);
        picture.set(x, y, 0x00ffffffu);  // colour without alpha is clear all the same
        EXPECT_FALSE(drawn_throughout(picture.rows())) << x << "," << y;
    }
}

TEST(PictureCheck, RowsThatDoNotFitTheirDataAreNotDrawn) {
    const Picture picture(0xff);
    auto rows = picture.rows();
    rows.data = rows.data.first(rows.data.size() - 5);  // the last row's padding may go, not a pixel
    EXPECT_FALSE(drawn_throughout(rows));
    rows = picture.rows();
    rows.data = rows.data.first(rows.data.size() - 4);
    EXPECT_TRUE(drawn_throughout(rows));
    rows.stride = 16;  // narrower than a row
    EXPECT_FALSE(drawn_throughout(rows));
    EXPECT_TRUE(drawn_throughout({{}, 0, 0, 0}));  // an empty area has nothing left clear
}

}  // namespace
