#pragma once
// The geometry of one capture; it travels with every image sent to the service.
#include <array>
#include <tuple>

#include "wire/codec.hpp"
#include "wire/geometry.hpp"

namespace kavri::wire {

struct Frame {
    PixelSize image_size;                 // pixels of the image sent (after scaling)
    std::array<double, 2> screen_origin{};  // [x, y] of the captured area, desktop pixels
    std::array<double, 2> screen_size{};    // [width, height] of the captured area
    double menu_bar_pt = 0;               // always 0 here
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("image_size", &Frame::image_size),
                          required("screen_origin", &Frame::screen_origin),
                          required("screen_size", &Frame::screen_size),
                          required("menu_bar_pt", &Frame::menu_bar_pt)};
    }
    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace kavri::wire
