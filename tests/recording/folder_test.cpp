/*
 * Runs discarding and thumbnails against a fixture with its own cache folder and a fake desktop.
 * The discard tests use real files and symbolic links, because the outcome depends on where a path
 * leads once resolved; the thumbnail test starts several tasks at once and then checks image sizes
 * and error texts.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <turbojpeg.h>

#include "fakes/jpeg_probe.hpp"
#include "host_fixture.hpp"
#include "recording/folder.hpp"

namespace kavri::recording {
namespace {

namespace fs = std::filesystem;
using testing::HostFixture;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(RecordingDiscard, DeletesOnlyFilesDirectlyInTheRecordingsFolder) {
    HostFixture f(false);
    const fs::path folder = *recordings_dir(*f.host);
    const fs::path outside = f.cache / "outside";
    fs::create_directories(outside);
    fs::create_directories(folder / "sub");
    touch(folder / "recording-1.mov");
    touch(folder / "notes.txt");
    touch(folder / "via-dots.mov");
    touch(folder / "sub" / "deep.mov");
    touch(outside / "precious.mov");
    fs::create_symlink(outside / "precious.mov", folder / "link-out.mov");
    // This link dangles until the next line creates its target. The two links cross the folder's
    // border in opposite directions: one lies inside and leads out, the other lies outside and
    // leads in.
    fs::create_symlink(folder / "recording-linked.mov", outside / "link-in.mov");
    touch(folder / "recording-linked.mov");
    fs::create_directories(folder / "empty");

    const std::string own = "Kavri only deletes its own recordings.";
    const std::string gone = "That recording is already gone.";
    struct Case {
        fs::path path;
        std::string error;  // empty: deleted
        fs::path removed;   // the file that must be gone afterwards
    };
    // The cases run in order on the same files: the second finds its recording gone because the
    // first deleted it. Links are judged by their target, so link-in.mov leads to a deletion
    // although it lies outside, while link-out.mov is refused although it lies inside.
    const Case cases[] = {
        {folder / "recording-1.mov", "", folder / "recording-1.mov"},
        {folder / "recording-1.mov", gone, {}},
        {folder / "notes.txt", "", folder / "notes.txt"},
        {folder / "sub" / ".." / "via-dots.mov", "", folder / "via-dots.mov"},
        {outside / "link-in.mov", "", folder / "recording-linked.mov"},
        {folder / "link-out.mov", own, {}},
        {folder / "sub" / "deep.mov", own, {}},
        {folder, own, {}},
        {outside / "precious.mov", own, {}},
        {"relative-nothing.mov", gone, {}},
        {folder / "empty", "Is a directory", {}},
    };
    for (const auto& c : cases) {
        auto discarded = recording_discard(*f.host, c.path.string());
        if (c.error.empty()) {
            // The streamed error() is evaluated only when the expectation fails, which is when
            // there is an error to read.
            EXPECT_TRUE(discarded) << c.path << ": " << discarded.error();
            EXPECT_FALSE(fs::exists(c.removed)) << c.path;
        } else {
            EXPECT_EQ(discarded.error(), c.error) << c.path;
        }
    }
    // A refusal must also leave the file alone, which the error text by itself would not show.
    EXPECT_TRUE(fs::exists(outside / "precious.mov"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "deep.mov"));
    EXPECT_TRUE(fs::is_directory(folder / "empty"));
}

TEST(RecordingDiscard, AMissingFolderIsCreatedThenThePathIsGone) {
    HostFixture f(false);
    ASSERT_FALSE(fs::exists(f.folder()));
    EXPECT_EQ(recording_discard(*f.host, (f.folder() / "recording-5.mov").string()).error(),
              "That recording is already gone.");
    EXPECT_TRUE(fs::is_directory(f.folder()));
}

TEST(RecordingThumbnail, SeveralRunOnTheBlockingPoolAndFitInto480By300) {
    HostFixture f(false);
    // 0x60 is 96, the number in "window:96" below; no window 4 is added, so "window:4" is a
    // well-formed id without a window.
    f.fake->add_window(0x60, {0, 0, 1000, 1000});
    auto square = f.start(recording_thumbnail(*f.host, "window:96"));
    auto display = f.start(recording_thumbnail(*f.host, "display:7"));
    auto bad = f.start(recording_thumbnail(*f.host, "screen:1"));
    auto gone = f.start(recording_thumbnail(*f.host, "window:4"));
    for (auto* future : {&square, &display, &bad, &gone}) {
        ASSERT_EQ(future->wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The smaller of the two ratios sets the scale. For 1000 by 1000 that is 300 / 1000, giving
    // 300 by 300; for the 1920 by 1080 display it is 480 / 1920, giving 480 by 270.
    EXPECT_EQ(testing::data_url_jpeg_size(square.get().value()), (std::pair{300, 300}));
    EXPECT_EQ(testing::data_url_jpeg_size(display.get().value()), (std::pair{480, 270}));
    EXPECT_EQ(bad.get().error(), "not a source id");
    EXPECT_EQ(gone.get().error(), "that window has closed");
}

}  // namespace
}  // namespace kavri::recording
