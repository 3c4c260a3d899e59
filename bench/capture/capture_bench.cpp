// The program's capture (grab, scale, record, JPEG) against the floor on a real X server:
// Xvfb at 1920x1080, 2560x1440 and 3840x2160 with a busy picture on the root. The floor is a
// bare XShm grab into a segment kept across rounds plus TurboJPEG on one thread straight from
// the server's BGRX pixels, of as many pixels as the program sends; a second floor adds one
// plain read of the rest of the grab, which a scaled capture reads and the first floor does
// not. Both run in the same rounds, taken in turn, first on the machine as it is, then with
// two busy loops a core that this bench starts and stops. CPU is this process's (every
// thread) plus the X server's, so the grab's copy counts on both sides. Every figure is a
// median. Reports; asserts nothing.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <turbojpeg.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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

// CPU time in ms: this process's, all threads.
double own_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time in ms of another process, all its threads, from the scheduler's own count in ns.
double process_cpu_ms(pid_t pid) {
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e6;
    }
    closedir(dir);
    return total;
}

// Two busy loops a core, each a shell of its own (spawned, so that the bench's memory is not
// shared copy-on-write with them), ended by timeout after two minutes should this bench die
// first; stopped by pid (timeout passes the signal on to its loop).
class BusyLoops {
public:
    void start() {
        const unsigned loops = 2 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < loops; ++i) {
            const pid_t pid = kavri::testing::spawn_process({"timeout", "120", "sh", "-c", "while :; do :; done"});
            if (pid > 0) pids_.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every loop on a core
    }
    ~BusyLoops() { stop(); }
    void stop() {
        for (pid_t pid : pids_) kavri::testing::stop_process(pid);
        pids_.clear();
    }

private:
    std::vector<pid_t> pids_;
};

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
    // One streaming pass over the pixels of the grab that the top-left `width` x `height` leaves
    // out: what a program that reads every pixel once reads beyond the floor's encoder.
    std::uint64_t read_rest(int width, int height) const {
        std::uint64_t sum = 0;
        const auto add = [&sum](const char* from, std::size_t bytes) {
            const auto* words = reinterpret_cast<const std::uint64_t*>(from);
            for (std::size_t i = 0; i < bytes / 8; ++i) sum += words[i];
        };
        const std::size_t stride = static_cast<std::size_t>(image_->bytes_per_line);
        for (int y = 0; y < height; ++y)
            add(image_->data + y * stride + 4 * static_cast<std::size_t>(width),
                4 * static_cast<std::size_t>(image_->width - width));
        add(image_->data + height * stride, stride * static_cast<std::size_t>(image_->height - height));
        return sum;
    }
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

// The one-minute load average when the figures were taken, as /proc/loadavg gives it.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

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
    const std::string load_before = load_average();  // before this bench's own busy loops
    const pid_t server_pid = server.server_pid();
    const auto cpu_now = [server_pid] { return own_cpu_ms() + process_cpu_ms(server_pid); };
    struct Figures {
        std::vector<double> wall, cpu, floor_wall, floor_cpu, lookup_wall, lookup_cpu, grab_cpu, floor_grab_cpu,
            floor_read_cpu;
        std::size_t bytes = 0, floor_bytes = 0;
    };
    Figures quiet, busy;
    BusyLoops loops;
    for (auto _ : state) {
        for (Figures* figures : {&quiet, &busy}) {
            if (figures == &busy) loops.start();
            for (int round = 0; round < rounds; ++round) {
                // The program, end to end, as a question runs it.
                auto start = Clock::now();
                double cpu = cpu_now();
                auto shot = kavri::capture::capture_target(desktop, {kavri::capture::TargetKind::display, 0});
                figures->cpu.push_back(cpu_now() - cpu);
                figures->wall.push_back(ms_since(start));
                if (!shot) {
                    const std::string why = (figures == &busy ? "busy, round " : "quiet, round ") +
                                            std::to_string(round) + ": " + shot.error();
                    state.SkipWithError(why.c_str());
                    return;
                }
                figures->bytes = shot->jpeg.size();
                benchmark::DoNotOptimize(shot);

                // One listing of the displays, as a capture takes it: kept while the screen stays as it is.
                start = Clock::now();
                cpu = cpu_now();
                benchmark::DoNotOptimize(desktop.screens->displays());
                figures->lookup_cpu.push_back(cpu_now() - cpu);
                figures->lookup_wall.push_back(ms_since(start));

                // The grab alone, the program's (a sink that does nothing) and the floor's.
                cpu = cpu_now();
                (void)grabber.view_display(display, [](const PixelView&) {});
                figures->grab_cpu.push_back(cpu_now() - cpu);
                cpu = cpu_now();
                floor.grab();
                figures->floor_grab_cpu.push_back(cpu_now() - cpu);

                // The floor.
                start = Clock::now();
                cpu = cpu_now();
                floor.grab();
                figures->floor_bytes = floor.encode(static_cast<int>(sent_w), static_cast<int>(sent_h));
                figures->floor_cpu.push_back(cpu_now() - cpu);
                figures->floor_wall.push_back(ms_since(start));

                // The rest of the grab read once: where the picture is scaled, the program reads
                // every pixel grabbed (at 4K 2.25 times those the floor's encoder reads).
                cpu = cpu_now();
                benchmark::DoNotOptimize(floor.read_rest(static_cast<int>(sent_w), static_cast<int>(sent_h)));
                figures->floor_read_cpu.push_back(cpu_now() - cpu);
            }
            loops.stop();
        }
    }
    auto& c = state.counters;
    const auto report = [&c](const std::string& name, const Figures& f) {
        c[name + "_ms"] = median(f.wall);
        c[name + "_floor_ms"] = median(f.floor_wall);
        c[name + "_wall_ratio"] = median(f.wall) / median(f.floor_wall);
        c[name + "_cpu_ms"] = median(f.cpu);
        c[name + "_floor_cpu_ms"] = median(f.floor_cpu);
        c[name + "_cpu_ratio"] = median(f.cpu) / median(f.floor_cpu);
        c[name + "_listing_ms"] = median(f.lookup_wall);
        c[name + "_listing_cpu_ms"] = median(f.lookup_cpu);
        c[name + "_grab_cpu_ms"] = median(f.grab_cpu);
        c[name + "_floor_grab_cpu_ms"] = median(f.floor_grab_cpu);
        // A second floor: the first, and the rest of the grab read once (nothing when unscaled).
        c[name + "_floor_rest_read_cpu_ms"] = median(f.floor_read_cpu);
        c[name + "_cpu_ratio_read_floor"] = median(f.cpu) / (median(f.floor_cpu) + median(f.floor_read_cpu));
    };
    report("quiet", quiet);
    report("busy", busy);
    // How much longer each takes with the cores kept busy, and the program's against the floor's.
    const double stretch = median(busy.wall) / median(quiet.wall);
    const double floor_stretch = median(busy.floor_wall) / median(quiet.floor_wall);
    c["stretch"] = stretch;
    c["floor_stretch"] = floor_stretch;
    c["stretch_ratio"] = stretch / floor_stretch;
    c["jpeg_bytes"] = static_cast<double>(quiet.bytes);
    c["floor_jpeg_bytes"] = static_cast<double>(quiet.floor_bytes);
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(sent_w) + "x" +
                   std::to_string(sent_h) + ", load " + load_before);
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
