#include "capture/capture_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "capture/kept_worker.hpp"
#include "capture/picture_encode.hpp"

namespace kavri::capture {
namespace {

using platform::failure;

std::once_flag dpi_once;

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

// What a capture thread hands back: the captured rectangle on the desktop, the pixels at the
// size they are sent, their JPEG, and the size they were grabbed at.
struct Grab {
    Rect32 rect{};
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

// Scales straight from the facility's buffer, so the pixels are read once, into the record
// at the size that is sent and from there into the encoder.
void scale_and_encode(const platform::PixelView& view, Grab& grab) {
    grab.width = view.width;
    grab.height = view.height;
    if (view.width == 0 || view.height == 0) return;
    auto [width, height] = scaled_size(view.width, view.height);
    EncodedPicture picture = encode_picture(view, width, height, capture_quality);
    grab.image = std::move(picture.image);
    grab.jpeg = std::move(picture.jpeg);
}

// The target looked up once, right before its grab, on the capture thread: the rectangle the
// frame reports and the pixels then come from the same listing, and a capture asks the
// system for it once.
platform::Result<Grab> grab_scaled(const Desktop& desktop, TargetKind kind, std::uint32_t id) {
    Grab grab;
    const platform::PixelSink sink = [&grab](const platform::PixelView& view) { scale_and_encode(view, grab); };
    if (kind == TargetKind::window) {
        auto windows = desktop.windows->list_windows();
        if (!windows) return failure(fmt::format("no windows: {}", windows.error()));
        const auto found =
            std::ranges::find_if(*windows, [id](auto handle) { return platform::window_id(handle) == id; });
        if (found == windows->end()) return failure("that window has closed");
        auto frame = desktop.windows->frame(*found);
        if (!frame) return failure(frame.error());
        grab.rect = Rect32{frame->x, frame->y, frame->width, frame->height};
        auto grabbed = desktop.grabber->view_window(*found, sink);
        if (!grabbed) return failure(grabbed.error());
        return grab;
    }
    auto displays = desktop.screens->displays();
    if (!displays) return failure(fmt::format("no displays: {}", displays.error()));
    const platform::Display* display = choose_display(*displays, id);
    if (!display) return failure("that display is no longer connected");
    auto rect = read_rect(display->x, display->y, display->width, display->height);
    if (!rect) return failure(rect.error());
    grab.rect = *rect;
    auto grabbed = desktop.grabber->view_display(*display, sink);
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

std::expected<Capture, std::string> capture_target(const Desktop& desktop, const Target& target,
                                                   std::chrono::milliseconds wait) {
    ensure_dpi_awareness();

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
    const Rect32& rect = grabbed.rect;
    capture.frame.screen_origin = {static_cast<double>(rect.x), static_cast<double>(rect.y)};
    capture.frame.screen_size = {static_cast<double>(rect.w), static_cast<double>(rect.h)};
    capture.frame.image_size = {scaled.width, scaled.height};
    capture.frame.menu_bar_pt = 0;
    capture.rect = {capture.frame.screen_origin[0], capture.frame.screen_origin[1], capture.frame.screen_size[0],
                    capture.frame.screen_size[1]};
    capture.image = std::move(scaled);
    return capture;
}

}  // namespace kavri::capture
