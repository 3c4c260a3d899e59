// Captures through the kept X connection on real servers: a 4K screen with a busy picture on
// its root (scaling, the size limit, thumbnails), and a nested server whose screen changes size.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <sodium.h>

#include <algorithm>
#include <future>
#include <random>
#include <regex>

#include "capture/busy_picture.hpp"
#include "capture/capture_target.hpp"
#include "capture/stb_triangle.hpp"
#include "capture/targets.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/screens.hpp"
#include "platform/x11/windows.hpp"
#include "root_picture.hpp"
#include "xprobe/screen_reads.hpp"

namespace kavri {
namespace {

using capture::TargetKind;

// Room for a 4K capture, its scaling and its JPEG on a loaded machine: these tests check sizes and
// pixels; the capture's own wait is tested against a fake that never answers.
constexpr std::chrono::seconds kRoomyWait{60};

capture::Desktop x11_desktop() {
    return {std::make_shared<platform::x11::X11Screens>(), std::make_shared<platform::x11::X11Windows>(),
            std::make_shared<platform::x11::X11Capture>()};
}

std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &sub, &space);
    tjDestroy(decoder);
    return {w, h};
}

class X11FourKScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new testing::XServer();
        if (!server_->start(3840, 2160, false)) GTEST_SKIP() << "Xvfb could not start";
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static inline testing::XServer* server_ = nullptr;
};

TEST_F(X11FourKScreen, IsSentAt2560LikeTheStbTriangleOfWhatItShows) {
    const auto picture = testing::busy_picture(3840, 2160);
    ASSERT_TRUE(testing::paint_root(picture));
    const auto reference = testing::stb_triangle(picture, 2560, 1440);
    for (int round = 0; round < 2; ++round) {  // the second through the kept segment
        auto shot = capture::capture_target(x11_desktop(), {TargetKind::display, 0}, kRoomyWait);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->frame.image_size, (wire::PixelSize{2560, 1440}));
        EXPECT_EQ(shot->frame.screen_size, (std::array<double, 2>{3840, 2160}));
        EXPECT_EQ(jpeg_size(shot->jpeg), std::make_pair(2560, 1440));
        EXPECT_LE(testing::mean_difference(shot->image, reference), 2.0) << "round " << round;
    }
}

TEST_F(X11FourKScreen, RefusesAScreenWhoseJpegIsOverTheLimit) {
    // Noise in blocks of 3 x 3, so that it is still noise once scaled by 2/3.
    platform::RgbaImage noise = testing::busy_picture(3840, 2160);
    std::mt19937 random(11);
    std::vector<std::uint32_t> blocks(1280 * 720);
    for (auto& b : blocks) b = random();
    for (std::size_t y = 0; y < 2160; ++y)
        for (std::size_t x = 0; x < 3840; ++x) {
            const std::uint32_t v = blocks[(y / 3) * 1280 + x / 3];
            std::uint8_t* p = noise.pixels.data() + (y * 3840 + x) * 4;
            p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8), p[2] = static_cast<std::uint8_t>(v >> 16);
        }
    ASSERT_TRUE(testing::paint_root(noise));
    auto shot = capture::capture_target(x11_desktop(), {TargetKind::display, 0}, kRoomyWait);
    ASSERT_FALSE(shot) << "a JPEG of " << shot->jpeg.size() << " bytes";
    EXPECT_TRUE(std::regex_match(shot.error(), std::regex(R"(That screen is too large to send \(\d+MB\)\. Capture a single window instead\.)")))
        << shot.error();
}

TEST_F(X11FourKScreen, ThumbnailOfTheDisplayIs480By270) {
    ASSERT_TRUE(testing::paint_root(testing::busy_picture(3840, 2160)));
    auto displays = platform::x11::X11Screens().displays();
    ASSERT_TRUE(displays && !displays->empty());
    auto url = capture::source_thumbnail(x11_desktop(), "display:" + std::to_string(displays->front().id));
    ASSERT_TRUE(url) << url.error();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(url->rfind(prefix, 0), 0u);
    std::vector<std::uint8_t> jpeg(url->size());
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(jpeg.data(), jpeg.size(), url->data() + prefix.size(), url->size() - prefix.size(),
                                nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    jpeg.resize(length);
    EXPECT_EQ(jpeg_size(jpeg), std::make_pair(480, 270));
}

TEST(X11ScreenChange, TwoCapturesInARowAfterXrandrBothHaveTheNewSize) {
    testing::NestedXServer server;
    if (!server.start(1600, 1200)) GTEST_SKIP() << "Xephyr could not start";
    ASSERT_TRUE(testing::paint_root(testing::busy_picture(1600, 1200)));
    auto expect_size = [](std::uint32_t w, std::uint32_t h) {
        auto shot = capture::capture_target(x11_desktop(), {TargetKind::display, 0}, kRoomyWait);
        ASSERT_TRUE(shot) << shot.error();
        EXPECT_EQ(shot->frame.image_size, (wire::PixelSize{w, h}));
        EXPECT_EQ(shot->frame.screen_size, (std::array<double, 2>{double(w), double(h)}));
        EXPECT_EQ(jpeg_size(shot->jpeg), std::make_pair(int(w), int(h)));
        // The picture's top-left window title bar, where it was drawn.
        const auto* p = shot->image.pixels.data() + (10 * static_cast<std::size_t>(w) + 10) * 4;
        EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{60, 90, 160}));
    };
    expect_size(1600, 1200);
    ASSERT_TRUE(testing::run_to_end({"xrandr", "-s", "1024x768"}));
    expect_size(1024, 768);
    expect_size(1024, 768);
    ASSERT_TRUE(testing::run_to_end({"xrandr", "-s", "1600x1200"}));
    expect_size(1600, 1200);
    expect_size(1600, 1200);
}

// The display listing is kept between captures and renewed when the server tells of a change:
// a monitor set or removed (told only by the root's ConfigureNotify) shows in the very next
// listing and capture, with nothing else asked in between.
TEST(X11MonitorChange, TheNextListingAndCaptureFollowAMonitorSetOrRemoved) {
    testing::XServer server;
    if (!server.start(1600, 900, false)) GTEST_SKIP() << "Xvfb could not start";
    ASSERT_TRUE(testing::paint_root(testing::busy_picture(1600, 900)));
    const capture::Desktop desktop = x11_desktop();
    struct Listed {
        std::string name;
        std::uint32_t id, w, h;
    };
    const auto listing = [&desktop] {
        std::vector<Listed> out;
        auto displays = desktop.screens->displays();
        EXPECT_TRUE(displays) << displays.error();
        if (!displays) return out;
        for (const auto& d : *displays)
            out.push_back({d.device_name.value_or("?"), d.id, d.width.value_or(0), d.height.value_or(0)});
        return out;
    };
    const auto capture_size = [&desktop](std::uint32_t id) {
        auto shot = capture::capture_target(desktop, {TargetKind::display, id}, kRoomyWait);
        EXPECT_TRUE(shot) << shot.error();
        return shot ? std::make_pair(shot->frame.image_size.width, shot->frame.image_size.height) : std::make_pair(0u, 0u);
    };
    ASSERT_EQ(listing().size(), 1u);
    EXPECT_EQ(capture_size(0), std::make_pair(1600u, 900u));

    struct Step {
        std::vector<std::string> xrandr;
        std::vector<std::pair<std::string, std::uint32_t>> expected;  // name and width, in order
    };
    const Step steps[] = {
        {{"xrandr", "--setmonitor", "kavri-right", "600/150x900/230+1000+0", "none"},
         {{"kavri-right", 600}, {"screen", 1600}}},
        {{"xrandr", "--setmonitor", "kavri-left", "1000/250x900/230+0+0", "none"},
         {{"kavri-right", 600}, {"kavri-left", 1000}, {"screen", 1600}}},
        {{"xrandr", "--delmonitor", "kavri-right"}, {{"kavri-left", 1000}, {"screen", 1600}}},
        {{"xrandr", "--delmonitor", "kavri-left"}, {{"screen", 1600}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.xrandr[1] + " " + step.xrandr[2]);
        ASSERT_TRUE(testing::run_to_end(step.xrandr));
        const auto listed = listing();
        ASSERT_EQ(listed.size(), step.expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, step.expected[i].first);
            EXPECT_EQ(listed[i].w, step.expected[i].second);
            EXPECT_EQ(listed[i].h, 900u);
            // Each capture of a display is of its own size.
            EXPECT_EQ(capture_size(listed[i].id), std::make_pair(listed[i].w, 900u)) << listed[i].name;
        }
    }
}

// Once the displays are listed, a capture asks the server for nothing but the pixels, and a
// listing asks for nothing, for as long as the screen stays as it is.
TEST(X11KeptListing, CapturesAfterTheFirstAskOnlyForThePixels) {
    testing::XServer server;
    if (!server.start(1280, 800, false)) GTEST_SKIP() << "Xvfb could not start";
    ASSERT_TRUE(testing::paint_root(testing::busy_picture(1280, 800)));
    const capture::Desktop desktop = x11_desktop();
    ASSERT_TRUE(capture::capture_target(desktop, {TargetKind::display, 0}, kRoomyWait));
    std::vector<std::string> requests;
    xprobe::ScreenReads recorder;
    const auto failed = recorder.start(xprobe::names_into(requests), true);
    if (failed) GTEST_SKIP() << *failed;
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(desktop.screens->displays());
        auto shot = capture::capture_target(desktop, {TargetKind::display, 0}, kRoomyWait);
        ASSERT_TRUE(shot) << shot.error();
    }
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    EXPECT_EQ(requests, std::vector<std::string>(3, "ShmGetImage"));
}

// Getting ready for the first capture reads no pixel of the screen: the server is given the
// segment, and the capture that follows reads the screen into it without a second one.
TEST(X11WarmUp, GivesTheServerItsSegmentButReadsNoPixel) {
    testing::XServer server;
    if (!server.start(1280, 800, false)) GTEST_SKIP() << "Xvfb could not start";
    std::vector<std::string> requests;
    xprobe::ScreenReads recorder;
    const auto failed = recorder.start(xprobe::names_into(requests));
    if (failed) GTEST_SKIP() << *failed;
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));

    ASSERT_EQ(capture::warm_up(x11_desktop()).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    EXPECT_EQ(requests, std::vector<std::string>{"ShmAttach"});

    requests.clear();
    ASSERT_TRUE(testing::paint_root(testing::busy_picture(1280, 800)));
    auto shot = capture::capture_target(x11_desktop(), {TargetKind::display, 0});
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_TRUE(recorder.catch_up(std::chrono::seconds(10)));
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ShmGetImage"), 1);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ShmAttach"), 0);
}

}  // namespace
}  // namespace kavri
