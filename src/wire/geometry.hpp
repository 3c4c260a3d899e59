#pragma once
// Boxes, sizes, points and rectangles shared by the service replies, the overlay and capture.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "wire/codec.hpp"

namespace kavri::wire {

// A box of the service: [top, left, bottom, right] in pixels of the image the model saw.
struct Box {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    static constexpr std::string_view expecting = "an array of length 4";
    static constexpr auto elements() { return std::tuple{&Box::top, &Box::left, &Box::bottom, &Box::right}; }
    friend bool operator==(const Box&, const Box&) = default;
};

// [width, height] in pixels: the `model_size` of a reply and the `image_size` of a Frame.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static constexpr std::string_view expecting = "a tuple of size 2";
    static constexpr auto elements() { return std::tuple{&PixelSize::width, &PixelSize::height}; }
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A point in overlay coordinates.
struct Point {
    double x = 0;
    double y = 0;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("x", &Point::x), required("y", &Point::y)};
    }
    friend bool operator==(const Point&, const Point&) = default;
};

// One ring on the overlay, in overlay coordinates.
struct Ring {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::string label;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("x", &Ring::x), required("y", &Ring::y), required("w", &Ring::w),
                          required("h", &Ring::h), required("label", &Ring::label)};
    }
    friend bool operator==(const Ring&, const Ring&) = default;
};

// A rectangle on the desktop, in desktop pixels.
struct Bounds {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    static constexpr auto fields() {
        using namespace rules;
        return std::tuple{required("x", &Bounds::x), required("y", &Bounds::y),
                          required("w", &Bounds::w), required("h", &Bounds::h)};
    }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace kavri::wire
