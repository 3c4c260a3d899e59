/*
 * Runs capture_target against a fake desktop and reads back the frame, rectangle, pixels, JPEG or
 * error sentence it returns. The size and byte limits are plain functions and are tested directly
 * first. The other tests set up displays, windows, failures or delays on the fake before the call,
 * since the capture reads them from a thread of its own. The fake's log then shows what was really
 * asked of the desktop, and the last test follows who still owns the fake after a timeout.
 */
#include "capture/capture_target.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <mutex>

#include "fakes/fake_desktop.hpp"

namespace kavri::capture {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDesktop;
using platform::failure;

struct Size {
    std::uint32_t w, h;
};

TEST(ScaledSize, LongerSideAtMost2560AndNeverZero) {
    struct Case {
        Size in, out;
    };
    // The longer side decides the scale: 5120 is halved to 2560, so 1440 becomes 720. The shorter
    // side is rounded, not cut off: 10 * 2560 / 2561 is 9.996 and gives 10. For 10000x1 the height
    // would be 0.256, so it is held at 1. Sizes within the limit, such as 100x50, are not
    // enlarged.
    const Case cases[] = {
        {{5120, 1440}, {2560, 720}}, {{2560, 1600}, {2560, 1600}}, {{2561, 10}, {2560, 10}},
        {{10000, 1}, {2560, 1}},     {{1, 10000}, {1, 2560}},      {{3840, 2160}, {2560, 1440}},
        {{100, 50}, {100, 50}},
    };
    for (const auto& c : cases) {
        auto [w, h] = scaled_size(c.in.w, c.in.h);
        EXPECT_EQ(w, c.out.w) << c.in.w << "x" << c.in.h;
        EXPECT_EQ(h, c.out.h) << c.in.w << "x" << c.in.h;
    }
}

TEST(JpegLimit, RefusesAboveThreeMillionBytesWithWholeMegabytes) {
    // The limit itself still passes and one byte more is refused. The sentence counts in units of
    // a million bytes, so 12,345,678 reads as 12MB.
    EXPECT_EQ(jpeg_too_large(3'000'000), std::nullopt);
    EXPECT_EQ(jpeg_too_large(3'000'001),
              "That screen is too large to send (3MB). Capture a single window instead.");
    EXPECT_EQ(jpeg_too_large(12'345'678),
              "That screen is too large to send (12MB). Capture a single window instead.");
}

std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    // Reads only the header, which is enough for the size, so no pixels are decoded.
    tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &space);
    tjDestroy(d);
    return {w, h};
}

TEST(CaptureTarget, WideDisplayIsScaledWhileTheFrameKeepsTheScreenSize) {
    auto fake = std::make_shared<FakeDesktop>();
    // The wanted display lies to the left of the primary one, so its origin is negative. The frame
    // and the rectangle must carry -5120 through unscaled although the image is halved.
    fake->add_display(7, -5120, 0, 5120, 1440);
    fake->add_display(8, 0, 0, 1920, 1080, true);
    // A generous wait: scaling a 5120-pixel image on a loaded machine is slow.
    auto capture = capture_target(fakes::desktop_of(fake), {TargetKind::display, 7}, 30s);
    ASSERT_TRUE(capture) << capture.error();
    // The image size is in scaled pixels and the screen size in the desktop's own. Together with
    // the origin they lead from the image back to the screen: image x 100 lies at -5120 + 100 *
    // 5120 / 2560 = -4920.
    EXPECT_EQ(capture->frame.image_size, (wire::PixelSize{2560, 720}));
    EXPECT_EQ(capture->frame.screen_size, (std::array<double, 2>{5120, 1440}));
    EXPECT_EQ(capture->frame.screen_origin, (std::array<double, 2>{-5120, 0}));
    EXPECT_EQ(capture->frame.menu_bar_pt, 0);
    EXPECT_EQ(capture->rect.x, -5120);
    EXPECT_EQ(capture->rect.w, 5120);
    EXPECT_EQ(capture->rect.h, 1440);
    EXPECT_EQ(capture->image.width, 2560u);
    // Four bytes a pixel with no padding at the row ends.
    EXPECT_EQ(capture->image.pixels.size(), 2560u * 720 * 4);
    EXPECT_EQ(jpeg_size(capture->jpeg), (std::pair{2560, 720}));
    // The flat colour survives the scaling unchanged.
    EXPECT_EQ(capture->image.pixels[0], 30);
    EXPECT_EQ(capture->image.pixels[1], 60);
    EXPECT_EQ(capture->image.pixels[2], 90);
}

TEST(CaptureTarget, ChoosesTheDisplayOrFailsWithItsSentence) {
    struct Case {
        const char* name;
        // Runs on a fake without displays, so each case adds all it needs.
        std::function<void(FakeDesktop&)> scene;
        Target target;
        std::string expected;  // display id as text, or the error
    };
    // Id 0 means the primary display, or the first listed when none is primary; an unlisted id
    // also ends at the first. Only an empty list counts as disconnected. A failed listing gets the
    // prefix "no displays: ", while errors from reading a size or from the grab come through word
    // for word.
    const Case cases[] = {
        {"id 0 takes the primary", [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10); d.add_display(2, 10, 0, 20, 20, true); },
         {TargetKind::display, 0}, "2"},
        {"id 0 without a primary takes the first",
         [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10); d.add_display(2, 10, 0, 20, 20); }, {TargetKind::display, 0}, "1"},
        {"a failed primary query is not primary",
         [](FakeDesktop& d) {
             // add_display returns the new entry, so a case can make a single property fail while
             // the listing itself still succeeds.
             d.add_display(1, 0, 0, 10, 10).primary = failure("no flag");
             d.add_display(2, 10, 0, 20, 20, true);
         },
         {TargetKind::display, 0}, "2"},
        {"an unlisted id takes the first", [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10); d.add_display(2, 10, 0, 20, 20); },
         {TargetKind::display, 5}, "1"},
        {"an empty list", [](FakeDesktop&) {}, {TargetKind::display, 0}, "that display is no longer connected"},
        {"the list fails", [](FakeDesktop& d) { d.displays_error = "randr is gone"; }, {TargetKind::display, 0},
         "no displays: randr is gone"},
        {"a size read fails", [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10).height = failure("no height"); },
         {TargetKind::display, 0}, "no height"},
        {"the grab fails", [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10); d.grab_error = "XShm refused"; },
         {TargetKind::display, 0}, "XShm refused"},
        {"an empty grab", [](FakeDesktop& d) { d.add_display(1, 0, 0, 10, 10); d.grab_size_override_w = 0; },
         {TargetKind::display, 0}, "the capture came back empty"},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeDesktop>();
        c.scene(*fake);
        auto capture = capture_target(fakes::desktop_of(fake), c.target);
        std::string got;
        if (capture) {
            // "grab display " is 13 characters long, so the rest of the entry is the id. Reading
            // it from the log proves which display was grabbed; with no such entry the text stays
            // empty and the comparison fails.
            for (const auto& entry : fake->log)
                if (entry.starts_with("grab display ")) got = entry.substr(13);
        } else {
            got = capture.error();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A capture lists the displays once, on its own thread right before the grab, so the frame it
// reports is the rectangle it grabbed; the next capture lists them afresh.
TEST(CaptureTarget, ListsTheDisplaysOnceACaptureAndAfreshForTheNext) {
    auto fake = std::make_shared<FakeDesktop>();
    fake->add_display(1, 0, 0, 10, 10);
    auto desktop = fakes::desktop_of(fake);
    auto first = capture_target(desktop, {TargetKind::display, 1});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(std::ranges::count(fake->log, std::string("displays")), 1);
    {
        // The inner block releases the mutex before the second capture starts to use the same
        // fake.
        std::lock_guard lock(fake->mutex);
        fake->displays_list.clear();
    }
    // A list kept from the first capture would still hold display 1, and this call would succeed.
    EXPECT_EQ(capture_target(desktop, {TargetKind::display, 1}).error(), "that display is no longer connected");
}

TEST(CaptureTarget, FindsWindowsByIdOrFailsWithItsSentence) {
    struct Case {
        const char* name;
        std::function<void(FakeDesktop&)> scene;
        std::uint32_t id;
        std::string expected;
    };
    // Unlike a display, an unknown window id has no fallback. In the last case the hook empties
    // the window list right after the first frame read, so the lookup has already passed and the
    // grab is what fails, with its own wording: "the window" instead of "that window". An empty
    // expected text stands for success.
    const Case cases[] = {
        {"listed", [](FakeDesktop&) {}, 42, ""},
        {"not listed", [](FakeDesktop&) {}, 43, "that window has closed"},
        {"the list fails", [](FakeDesktop& d) { d.windows_error = "no client list"; }, 42, "no windows: no client list"},
        {"the frame cannot be read", [](FakeDesktop& d) { d.find(42)->frame_error = "BadWindow"; }, 42, "BadWindow"},
        {"closes after its frame is read: the grab's sentence",
         [](FakeDesktop& d) { d.after_call("frame", 1, [](FakeDesktop& f) { f.windows_stack.clear(); }); }, 42,
         "the window has closed"},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeDesktop>();
        fake->add_window(42, {100, 50, 300, 200});
        c.scene(*fake);
        auto capture = capture_target(fakes::desktop_of(fake), {TargetKind::window, c.id});
        EXPECT_EQ(capture ? std::string() : capture.error(), c.expected) << c.name;
        if (capture) {
            EXPECT_EQ(capture->frame.screen_origin, (std::array<double, 2>{100, 50}));
            EXPECT_EQ(capture->frame.image_size, (wire::PixelSize{300, 200}));
        }
    }
}

TEST(CaptureTarget, GivesUpOnASlowGrabAndTheLateThreadEndsHarmlessly) {
    auto fake = std::make_shared<FakeDesktop>();
    fake->add_display(1, 0, 0, 64, 64);
    // The grab takes 300 ms and the caller waits 50, so the call returns while its worker is still
    // inside the grab.
    fake->grab_delay = 300ms;
    auto desktop = fakes::desktop_of(fake);
    auto capture = capture_target(desktop, {TargetKind::display, 0}, 50ms);
    EXPECT_EQ(capture.error(), "the screen capture did not answer. Try again.");
    // A weak pointer watches the fake without keeping it alive. Once the test has dropped its own
    // two references, what remains is the worker's.
    std::weak_ptr<FakeDesktop> watch = fake;
    fake.reset();
    desktop = {};
    // The worker still holds the desktop until its grab returns.
    for (int i = 0; i < 100 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    // The loop above waits up to about a second, well past the 300 ms grab. A worker that never
    // let go of the desktop would leave the pointer unexpired.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kavri::capture
