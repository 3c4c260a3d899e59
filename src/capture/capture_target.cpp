#include "capture/capture_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "capture/image.hpp"
#include "capture/jpeg_bands.hpp"
#include "capture/scale.hpp"

namespace kavri::capture {
namespace {

using platform::failure;

std::once_flag dpi_once;

// What a capture thread hands back: the pixels at the size they are sent, their JPEG, and the
// size they were grabbed at.
struct Grab {
    platform::RgbaImage image;
    std::expected<std::vector<std::uint8_t>, std::string> jpeg = std::unexpected(std::string());
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Holds the one result of a capture thread; whoever lets go last frees it.
struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<platform::Result<Grab>> result;
    bool finished = false;
};

// The thread captures run on, kept: their buffers then come from one allocator arena that
// stays mapped, where a fresh thread may get fresh memory and fault in every page of it. A
// capture that finds it still busy, with a grab that hangs, gets a thread of its own.
class KeptWorker {
public:
    static KeptWorker& shared() {
        static auto* kept = new KeptWorker();  // never destroyed: its thread runs until the end
        return *kept;
    }
    // More kept threads, for the work a capture does beside its own.
    static constexpr std::size_t kHelpers = 4;
    static KeptWorker& helper(std::size_t index) {
        static auto* kept = new KeptWorker[kHelpers];
        return kept[index % kHelpers];
    }
    // False when the kept thread is busy or cannot be started.
    bool offer(std::move_only_function<void()> job) {
        std::lock_guard lock(mutex_);
        if (job_ || running_) return false;
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        job_ = std::move(job);
        wake_.notify_one();
        return true;
    }

private:
    void run() {
        for (;;) {
            std::move_only_function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return static_cast<bool>(job_); });
                job = std::move(job_);
                job_ = nullptr;
                running_ = true;
            }
            job();
            std::lock_guard lock(mutex_);
            running_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::move_only_function<void()> job_;
    bool running_ = false;
    bool started_ = false;
};

// A job on a helper thread, or here when that thread is busy. It reads the pixels of the grab
// under way, so it is waited for whatever happens to the one who started it.
template <class T>
class Pending {
public:
    explicit Pending(std::future<T> result) : result_(std::move(result)) {}
    Pending(Pending&&) = default;
    Pending& operator=(Pending&&) = delete;
    ~Pending() {
        if (result_.valid()) result_.wait();
    }
    T get() { return result_.get(); }

private:
    std::future<T> result_;
};

template <class Job>
Pending<std::invoke_result_t<Job>> beside(std::size_t helper, Job job) {
    using T = std::invoke_result_t<Job>;
    auto promise = std::make_shared<std::promise<T>>();
    Pending<T> pending(promise->get_future());
    auto run = [promise, job] {
        try {
            promise->set_value(job());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    bool offered = false;
    try {
        offered = KeptWorker::helper(helper).offer(run);
    } catch (...) {
        offered = false;
    }
    if (!offered) run();
    return pending;
}

using Encoded = std::expected<JpegBytes, std::string>;

// The helper that makes the RGBA copy; the bands below the first take the others.
constexpr std::size_t kCopyHelper = 1;
std::size_t band_helper(std::size_t band) { return band == 1 ? 0 : band; }

// A picture is encoded in as many bands as there are threads for them: about half the cores,
// so that the RGBA copy and the rest of the program keep theirs.
std::uint32_t band_count() {
    static const std::uint32_t count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    return count;
}

// The one JPEG of bands encoded in order, or the first band's failure.
Encoded joined(std::vector<Encoded> encoded, std::uint32_t height) {
    std::vector<JpegBytes> bands;
    for (Encoded& band : encoded) {
        if (!band) return band;
        bands.push_back(std::move(*band));
    }
    return join_bands(bands, height);
}

// The JPEG in bands at once, the first here and each other one on a helper thread.
Encoded encode_in_bands(const platform::PixelView& view) {
    const auto bands = band_rows(view.height, band_count());
    if (bands.size() < 2) return encode_jpeg(view, capture_quality);
    std::vector<Pending<Encoded>> lower;
    for (std::size_t i = 1; i < bands.size(); ++i)
        lower.push_back(beside(band_helper(i), [&view, band = bands[i]] {
            return encode_band(view, band.top, band.rows, capture_quality);
        }));
    std::vector<Encoded> encoded;
    encoded.push_back(encode_band(view, 0, bands[0].rows, capture_quality));
    for (auto& band : lower) encoded.push_back(band.get());
    return joined(std::move(encoded), view.height);
}

// Scaled and encoded in bands at once: each thread scales its own rows and encodes them, and
// the rows of the bands below are appended to the first band's for the record.
platform::RgbaImage scale_in_bands(const platform::PixelView& view, std::uint32_t width, std::uint32_t height,
                                   Encoded& jpeg) {
    const auto bands = band_rows(height, band_count());
    if (bands.size() < 2) {
        auto image = scale_triangle(view, width, height);
        jpeg = encode_jpeg(image, capture_quality);
        return image;
    }
    struct Band {
        platform::RgbaImage image;
        Encoded jpeg;
    };
    std::vector<Pending<Band>> lower;
    for (std::size_t i = 1; i < bands.size(); ++i)
        lower.push_back(beside(band_helper(i), [&view, width, height, band = bands[i]] {
            Band done{scale_triangle_rows(view, width, height, band.top, band.top + band.rows), {}};
            done.jpeg = encode_band(platform::view_of(done.image), 0, band.rows, capture_quality);
            return done;
        }));
    const std::uint32_t first_rows = bands[0].rows;
    auto image = scale_triangle_rows(view, width, height, 0, first_rows, ScaleRoad::fastest, height);
    std::vector<Encoded> encoded;
    encoded.push_back(encode_band(platform::view_of(image), 0, first_rows, capture_quality));
    for (auto& pending : lower) {
        Band below = pending.get();
        image.pixels.insert(image.pixels.end(), below.image.pixels.begin(), below.image.pixels.end());
        encoded.push_back(std::move(below.jpeg));
    }
    image.height = height;
    jpeg = joined(std::move(encoded), height);
    return image;
}

// Scales straight from the facility's buffer, so the pixels are converted once, at the size
// that is sent.
void scale_and_encode(const platform::PixelView& view, Grab& grab) {
    grab.width = view.width;
    grab.height = view.height;
    if (view.width == 0 || view.height == 0) return;
    auto [width, height] = scaled_size(view.width, view.height);
    if (width == view.width && height == view.height) {
        // Sent at its own size: encoded from the server's bytes while a helper makes the
        // RGBA copy for the record.
        auto copy = beside(kCopyHelper, [&view] { return platform::to_rgba(view); });
        grab.jpeg = encode_in_bands(view);
        grab.image = copy.get();
    } else {
        grab.image = scale_in_bands(view, width, height, grab.jpeg);
    }
}

platform::Result<Grab> grab_scaled(const Desktop& desktop, TargetKind kind, std::uint32_t id) {
    Grab grab;
    auto grabbed = grab_target(desktop, kind, id, [&grab](const platform::PixelView& view) {
        scale_and_encode(view, grab);
    });
    if (!grabbed) return failure(grabbed.error());
    return grab;
}

void capture_worker(Desktop desktop, TargetKind kind, std::uint32_t id, std::shared_ptr<Slot> slot) {
    std::optional<platform::Result<Grab>> result;
    try {
        result = grab_scaled(desktop, kind, id);
    } catch (...) {
        // Ends without a result; the caller reports that the capture did not answer.
    }
    std::lock_guard lock(slot->mutex);
    slot->result = std::move(result);
    slot->finished = true;
    slot->ready.notify_all();
}

struct Rect32 {
    std::int32_t x, y;
    std::uint32_t w, h;
};

// x, y, width and height in that order; the first failed read is the answer.
template <class Source>
platform::Result<Rect32> read_rect(const Source& x, const Source& y, const auto& w, const auto& h) {
    if (!x) return failure(x.error());
    if (!y) return failure(y.error());
    if (!w) return failure(w.error());
    if (!h) return failure(h.error());
    return Rect32{*x, *y, *w, *h};
}

}  // namespace

std::future<void> warm_up(const Desktop& desktop) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    const bool offered = KeptWorker::shared().offer([desktop, done] {
        try {
            auto displays = desktop.screens->displays();
            const platform::Display* display = displays ? choose_display(*displays, 0) : nullptr;
            // Twice: the first run's buffers come from fresh memory, the second finds it where
            // every later capture does.
            for (int run = 0; display && run < 2; ++run) {
                Grab rehearsed;
                (void)desktop.grabber->rehearse_display(*display, [&rehearsed](const platform::PixelView& view) {
                    scale_and_encode(view, rehearsed);
                });
            }
        } catch (...) {
            // Nothing is lost: the first capture sets itself up.
        }
        done->set_value();
    });
    if (!offered) done->set_value();
    return finished;
}

void ensure_dpi_awareness() {
    std::call_once(dpi_once, [] {});
}

const platform::Display* choose_display(const std::vector<platform::Display>& displays, std::uint32_t id) {
    if (displays.empty()) return nullptr;
    for (const auto& d : displays) {
        if (id != 0 && d.id == id) return &d;
        if (id == 0 && d.primary.value_or(false)) return &d;
    }
    return &displays.front();
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longest = std::max(width, height);
    if (longest <= longest_side_px) return {width, height};
    const double f = static_cast<double>(longest_side_px) / static_cast<double>(longest);
    auto side = [f](std::uint32_t v) {
        const double r = std::round(static_cast<double>(v) * f);
        return r < 1 ? 1u : static_cast<std::uint32_t>(r);
    };
    return {side(width), side(height)};
}

std::optional<std::string> jpeg_too_large(std::size_t bytes) {
    if (bytes <= jpeg_limit_bytes) return std::nullopt;
    return fmt::format("That screen is too large to send ({}MB). Capture a single window instead.",
                       bytes / 1'000'000);
}

platform::Result<void> grab_target(const Desktop& desktop, TargetKind kind, std::uint32_t id,
                                   const platform::PixelSink& sink) {
    if (kind == TargetKind::window) {
        auto windows = desktop.windows->list_windows();
        if (!windows) return failure(windows.error());
        for (auto handle : *windows) {
            if (platform::window_id(handle) == id) return desktop.grabber->view_window(handle, sink);
        }
        return failure("that window has closed");
    }
    auto displays = desktop.screens->displays();
    if (!displays) return failure(displays.error());
    const platform::Display* display = choose_display(*displays, id);
    if (!display) return failure("that display is no longer connected");
    return desktop.grabber->view_display(*display, sink);
}

std::expected<Capture, std::string> capture_target(const Desktop& desktop, const Target& target,
                                                   std::chrono::milliseconds wait) {
    ensure_dpi_awareness();

    platform::Result<Rect32> rect = failure("");
    if (target.kind == TargetKind::window) {
        auto windows = desktop.windows->list_windows();
        if (!windows) return std::unexpected(fmt::format("no windows: {}", windows.error()));
        std::optional<platform::WindowHandle> found;
        for (auto handle : *windows) {
            if (platform::window_id(handle) == target.id) {
                found = handle;
                break;
            }
        }
        if (!found) return std::unexpected(std::string("that window has closed"));
        auto frame = desktop.windows->frame(*found);
        if (!frame) return std::unexpected(frame.error());
        rect = Rect32{frame->x, frame->y, frame->width, frame->height};
    } else {
        auto displays = desktop.screens->displays();
        if (!displays) return std::unexpected(fmt::format("no displays: {}", displays.error()));
        const platform::Display* display = choose_display(*displays, target.id);
        if (!display) return std::unexpected(std::string("that display is no longer connected"));
        rect = read_rect(display->x, display->y, display->width, display->height);
        if (!rect) return std::unexpected(rect.error());
    }

    auto slot = std::make_shared<Slot>();
    try {
        if (!KeptWorker::shared().offer([desktop, kind = target.kind, id = target.id, slot] {
                capture_worker(desktop, kind, id, slot);
            }))
            std::thread(capture_worker, desktop, target.kind, target.id, slot).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("could not start the screen capture: {}", error.what()));
    }
    Grab grabbed;
    {
        std::unique_lock lock(slot->mutex);
        if (!slot->ready.wait_for(lock, wait, [&] { return slot->finished; }) || !slot->result)
            return std::unexpected(std::string("the screen capture did not answer. Try again."));
        if (!*slot->result) return std::unexpected(slot->result->error());
        grabbed = std::move(**slot->result);
    }
    if (grabbed.width == 0 || grabbed.height == 0)
        return std::unexpected(std::string("the capture came back empty"));
    platform::RgbaImage scaled = std::move(grabbed.image);
    if (scaled.width == 0 || scaled.height == 0) return std::unexpected(std::string("the capture came back empty"));

    auto& jpeg = grabbed.jpeg;
    if (!jpeg) return std::unexpected(fmt::format("could not encode the capture: {}", jpeg.error()));
    if (auto refused = jpeg_too_large(jpeg->size())) return std::unexpected(*refused);

    Capture capture;
    capture.jpeg = std::move(*jpeg);
    capture.frame.screen_origin = {static_cast<double>(rect->x), static_cast<double>(rect->y)};
    capture.frame.screen_size = {static_cast<double>(rect->w), static_cast<double>(rect->h)};
    capture.frame.image_size = {scaled.width, scaled.height};
    capture.frame.menu_bar_pt = 0;
    capture.rect = {capture.frame.screen_origin[0], capture.frame.screen_origin[1], capture.frame.screen_size[0],
                    capture.frame.screen_size[1]};
    capture.image = std::move(scaled);
    return capture;
}

}  // namespace kavri::capture
