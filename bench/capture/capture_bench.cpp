// Grab, scale and encode of a capture at three screen sizes, and libjpeg-turbo against
// stb_image_write for the encoding. Reports times and ratios; asserts nothing.
#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <chrono>
#include <memory>
#include <random>

#include "capture/capture_target.hpp"
#include "capture/image.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x_server.hpp"  // tests/platform

namespace {

using kavri::capture::RgbaImage;

// Flat panels, a toolbar, rows of "text" strokes and a little noise: what application
// windows look like to an encoder.
RgbaImage ui_like(std::uint32_t w, std::uint32_t h) {
    RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            std::uint8_t base = x < w / 5 ? 235 : (y < 48 ? 210 : 250);
            const bool stroke = y > 60 && (y % 22) < 12 && ((x / 7 + y / 22) % 9) < 6 && (x % 7) < 4;
            const std::uint8_t v = stroke ? 40 : base;
            p[0] = v;
            p[1] = static_cast<std::uint8_t>(v - (stroke ? 0 : 8));
            p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, v + (x * 31 / w)));
            if (random() % 64 == 0) p[0] = static_cast<std::uint8_t>(p[0] ^ 0x10);
            p[3] = 255;
        }
    }
    return image;
}

struct Screen {
    std::uint32_t w, h;
};
constexpr Screen screens[] = {{1920, 1080}, {2560, 1440}, {3840, 2160}};

kavri::testing::XServer* x_server() {
    static std::unique_ptr<kavri::testing::XServer> server = [] {
        auto s = std::make_unique<kavri::testing::XServer>();
        if (!s->start(3840, 2160, false)) s.reset();
        return s;
    }();
    return server.get();
}

void grab(benchmark::State& state) {
    const Screen s = screens[state.range(0)];
    if (!x_server()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    for (auto _ : state) {
        auto image = kavri::platform::x11::grab_desktop_rect(0, 0, s.w, s.h);
        if (!image) {
            state.SkipWithError(image.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h));
}

void scale(benchmark::State& state) {
    const Screen s = screens[state.range(0)];
    const RgbaImage image = ui_like(s.w, s.h);
    auto [w, h] = kavri::capture::scaled_size(s.w, s.h);
    for (auto _ : state) {
        if (w == s.w && h == s.h) continue;  // sent as it is: no scaling step
        auto scaled = kavri::capture::resize_triangle(image, w, h);
        benchmark::DoNotOptimize(scaled.pixels.data());
    }
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(w) + "x" +
                   std::to_string(h));
}

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// Encodes the image that would be sent for this screen with both encoders, and reports
// stb_image_write's time over libjpeg-turbo's.
void encode(benchmark::State& state) {
    const Screen s = screens[state.range(0)];
    auto [w, h] = kavri::capture::scaled_size(s.w, s.h);
    const RgbaImage image = ui_like(w, h);
    double turbo_s = 0, stb_s = 0;
    std::size_t turbo_bytes = 0, stb_bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto jpeg = kavri::capture::encode_jpeg(image, kavri::capture::capture_quality);
        auto t1 = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> stb;
        stb.reserve(4 << 20);
        stbi_write_jpg_to_func(append, &stb, static_cast<int>(w), static_cast<int>(h), 4, image.pixels.data(),
                               kavri::capture::capture_quality);
        auto t2 = std::chrono::steady_clock::now();
        turbo_s += std::chrono::duration<double>(t1 - t0).count();
        stb_s += std::chrono::duration<double>(t2 - t1).count();
        turbo_bytes = jpeg ? jpeg->size() : 0;
        stb_bytes = stb.size();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["turbo_ms"] = turbo_s / n * 1000;
    state.counters["stb_ms"] = stb_s / n * 1000;
    state.counters["stb_over_turbo"] = turbo_s > 0 ? stb_s / turbo_s : 0;
    state.counters["turbo_bytes"] = static_cast<double>(turbo_bytes);
    state.counters["stb_bytes"] = static_cast<double>(stb_bytes);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " q92");
}

BENCHMARK(grab)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(scale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
