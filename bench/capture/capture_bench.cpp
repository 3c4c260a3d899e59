// The program's capture (grab, scale, JPEG) against the floor on a real X server: Xvfb at
// 1920x1080, 2560x1440 and 3840x2160 with a busy picture on the root. The floor is a bare
// XShm grab into a segment kept across rounds plus TurboJPEG straight from the server's
// BGRX pixels, of as many pixels as the program sends. Both run in the same rounds, taken in
// turn; every figure is a median. Reports times and ratios; asserts nothing.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "capture/busy_picture.hpp"
#include "capture/capture_target.hpp"
#include "capture/image.hpp"
#include "capture/scale.hpp"
#include "capture/stb_triangle.hpp"
#include "platform/root_picture.hpp"  // tests/platform
#include "platform/x11/capture.hpp"
#include "platform/x11/screens.hpp"
#include "platform/x11/windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kavri::platform::PixelView;

constexpr int rounds = 15;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The floor: its own connection and segment, both set up once.
class BareGrab {
public:
    bool open(int width, int height) {
        display_ = XOpenDisplay(nullptr);
        if (!display_ || !XShmQueryExtension(display_)) return false;
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 nullptr, &info_, width, height);
        if (!image_) return false;
        info_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        const bool ok = XShmAttach(display_, &info_);
        XSync(display_, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
        encoder_ = tjInitCompress();
        return ok && encoder_;
    }
    ~BareGrab() {
        if (encoder_) tjDestroy(encoder_);
        if (jpeg_) tjFree(jpeg_);
        if (!display_) return;
        if (image_) {
            XShmDetach(display_, &info_);
            shmdt(info_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        XCloseDisplay(display_);
    }
    bool grab() { return XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes); }
    // The top-left `width` x `height` of the grab, in the server's order.
    std::size_t encode(int width, int height) {
        if (tjCompress2(encoder_, reinterpret_cast<unsigned char*>(image_->data), width, image_->bytes_per_line, height,
                        TJPF_BGRX, &jpeg_, &jpeg_size_, TJSAMP_420, kavri::capture::capture_quality, 0) != 0)
            return 0;
        return jpeg_size_;
    }

private:
    ::Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    tjhandle encoder_ = nullptr;
    unsigned char* jpeg_ = nullptr;
    unsigned long jpeg_size_ = 0;
};

struct Screen {
    std::uint32_t w, h;
};
constexpr Screen screens[] = {{1920, 1080}, {2560, 1440}, {3840, 2160}};

void CaptureAgainstFloor(benchmark::State& state) {
    const Screen s = screens[state.range(0)];
    const auto [sent_w, sent_h] = kavri::capture::scaled_size(s.w, s.h);
    kavri::testing::XServer server;
    if (!server.start(static_cast<int>(s.w), static_cast<int>(s.h), false)) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const auto picture = kavri::testing::busy_picture(s.w, s.h);
    if (!kavri::testing::paint_root(picture)) {
        state.SkipWithError("could not paint the root");
        return;
    }
    BareGrab floor;
    if (!floor.open(static_cast<int>(s.w), static_cast<int>(s.h))) {
        state.SkipWithError("no shared memory with the server");
        return;
    }
    const kavri::capture::Desktop desktop{std::make_shared<kavri::platform::x11::X11Screens>(),
                                          std::make_shared<kavri::platform::x11::X11Windows>(),
                                          std::make_shared<kavri::platform::x11::X11Capture>()};
    kavri::platform::x11::X11Capture grabber;
    auto displays = kavri::platform::x11::X11Screens().displays();
    if (!displays || displays->empty()) {
        state.SkipWithError("no display listed");
        return;
    }
    const auto display = displays->front();

    std::vector<double> whole, floor_whole, grab, floor_grab, scale, encode, floor_encode;
    std::size_t bytes = 0, floor_bytes = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // The program, end to end, as a question runs it.
            auto start = Clock::now();
            auto shot = kavri::capture::capture_target(desktop, {kavri::capture::TargetKind::display, 0});
            whole.push_back(ms_since(start));
            if (!shot) {
                state.SkipWithError(shot.error().c_str());
                return;
            }
            bytes = shot->jpeg.size();

            // The same, stage by stage.
            kavri::platform::RgbaImage sent;
            double convert_ms = 0;
            start = Clock::now();
            auto viewed = grabber.view_display(display, [&](const PixelView& view) {
                const auto inner = Clock::now();
                sent = (sent_w == view.width && sent_h == view.height)
                           ? kavri::platform::to_rgba(view)
                           : kavri::capture::scale_triangle(view, sent_w, sent_h);
                convert_ms = ms_since(inner);
            });
            const double viewed_ms = ms_since(start);
            if (!viewed) {
                state.SkipWithError(viewed.error().c_str());
                return;
            }
            grab.push_back(viewed_ms - convert_ms);
            scale.push_back(convert_ms);
            start = Clock::now();
            auto jpeg = kavri::capture::encode_jpeg(sent, kavri::capture::capture_quality);
            encode.push_back(ms_since(start));
            benchmark::DoNotOptimize(jpeg);

            // The floor.
            start = Clock::now();
            floor.grab();
            floor_grab.push_back(ms_since(start));
            start = Clock::now();
            floor_bytes = floor.encode(static_cast<int>(sent_w), static_cast<int>(sent_h));
            floor_encode.push_back(ms_since(start));
            floor_whole.push_back(floor_grab.back() + floor_encode.back());
        }
    }
    auto& c = state.counters;
    c["program_ms"] = median(whole);
    c["floor_ms"] = median(floor_whole);
    c["ratio"] = median(whole) / median(floor_whole);
    c["grab_ms"] = median(grab);
    c["floor_grab_ms"] = median(floor_grab);
    c["grab_ratio"] = median(grab) / median(floor_grab);
    c["scale_or_convert_ms"] = median(scale);
    c["encode_ms"] = median(encode);
    c["floor_encode_ms"] = median(floor_encode);
    c["encode_ratio"] = median(encode) / median(floor_encode);
    c["jpeg_bytes"] = static_cast<double>(bytes);
    c["floor_jpeg_bytes"] = static_cast<double>(floor_bytes);
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(sent_w) + "x" +
                   std::to_string(sent_h));
}
BENCHMARK(CaptureAgainstFloor)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The scaler against the stb triangle it replaced, 4K to 2560x1440 on the busy picture:
// time of each and the mean difference per channel between their pictures.
void ScalerAgainstStb(benchmark::State& state) {
    const auto picture = kavri::testing::busy_picture(3840, 2160);
    std::vector<double> ours, stb;
    double difference = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            auto start = Clock::now();
            auto a = kavri::capture::scale_triangle(kavri::platform::view_of(picture), 2560, 1440);
            ours.push_back(ms_since(start));
            start = Clock::now();
            auto b = kavri::testing::stb_triangle(picture, 2560, 1440);
            stb.push_back(ms_since(start));
            difference = kavri::testing::mean_difference(a, b);
        }
    }
    state.counters["scale_ms"] = median(ours);
    state.counters["stb_ms"] = median(stb);
    state.counters["stb_over_scale"] = median(stb) / median(ours);
    state.counters["mean_difference"] = difference;
}
BENCHMARK(ScalerAgainstStb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
