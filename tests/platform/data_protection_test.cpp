// The program's private files on a real file system: what the reader refuses without reading,
// temporary names that fit, and what interrupted writes leave behind.
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace kavri::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh folder of its own, so the listings hold nothing but what that test made.
class PrivateFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/kavri-private-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // With an error code remove_all reports failure instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A file as mkstemp leaves it (0600), last changed `age` ago.
    fs::path leftover(const std::string& name, std::chrono::seconds age, mode_t mode = 0600) {
        const fs::path path = dir / name;
        // The unnamed stream closes at the end of this statement, so the content is on file before
        // the times are set; a later flush would make the file look new again.
        std::ofstream(path) << "secret-refresh-token";
        ::chmod(path.c_str(), mode);
        const timespec when[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW);
        return path;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PrivateFiles, OnlyARegularFileWithinTheLimitIsRead) {
    std::ofstream(dir / "good") << "0123456789abcdef";
    // Following this link would lead to a device that never ends.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "to-zero").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "good").c_str(), (dir / "to-good").c_str()), 0);
    // With no writer, an ordinary blocking open of a fifo for reading would wait forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        const int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
        // Only the length is set, so the file is over the limit without filling the disk.
        ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);  // 1 GB, sparse
        ::close(fd);
    }
    fs::create_directory(dir / "folder");

    // The limit is inclusive: 16 bytes pass at 16 and are refused at 15.
    EXPECT_EQ(read_private_file(dir / "good", 16), "0123456789abcdef");
    EXPECT_FALSE(read_private_file(dir / "good", 15).has_value());
    // Read with the default limit. to-good points at a readable file, so it is refused for being a
    // link, not for its content.
    for (const char* name : {"to-zero", "to-good", "fifo", "huge", "folder", "missing"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(read_private_file(dir / name).has_value()) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << name;
    }
    // Nothing refused is changed.
    EXPECT_TRUE(fs::is_symlink(dir / "to-zero"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(fs::file_size(dir / "huge"), 1ull << 30);
}

TEST_F(PrivateFiles, EveryNameThatFitsGetsATemporaryNameThatFits) {
    // "é" is two bytes: a cut never splits it.
    const std::string accented = std::string(246, 'a') + "\xc3\xa9" + "tail";
    // The sizes lie on both sides of 247, the longest name kept whole: a dot, 247 bytes and the
    // seven of ".XXXXXX" make 255, the usual limit for a file name.
    for (const std::string& name : {std::string("session.json"), std::string(247, 'k'), std::string(248, 'k'),
                                    std::string(250, 'k'), std::string(255, 'k'), accented}) {
        const std::string temp = temp_name_template(name);
        EXPECT_LE(temp.size(), 255u) << name.size();
        EXPECT_TRUE(temp.starts_with(".") && temp.ends_with(".XXXXXX")) << temp;
        if (name.size() <= 247) EXPECT_EQ(temp, "." + name + ".XXXXXX");
    }
    // The name is 252 bytes long. A cut at 247 would fall between the two bytes of the accented
    // letter, so the whole letter goes and 246 bytes remain.
    EXPECT_EQ(temp_name_template(accented), "." + std::string(246, 'a') + ".XXXXXX");

    // On a real folder: names up to the limit are written, replaced and read back.
    for (std::size_t length : {244u, 250u, 255u}) {
        const fs::path file = dir / std::string(length, 'c');
        ASSERT_TRUE(write_private_file(file, "one").has_value()) << length;
        // The second write has to replace an existing file, not just create one.
        ASSERT_TRUE(write_private_file(file, "two").has_value()) << length;
        EXPECT_EQ(read_private_file(file), "two");
    }
    EXPECT_FALSE(write_private_file(dir / std::string(256, 'c'), "x").has_value()) << "a failed write says so";
}

TEST_F(PrivateFiles, TheNextWriteRemovesWhatInterruptedWritesLeft) {
    // Six letters or digits after the last dot, mode 0600 and a minute old: this is what gets
    // removed, also when it belongs to another file than the one being written.
    leftover(".session.json.Ab12Cd", 60s);
    leftover(".course-1.json.zzzzzz", 3600s);
    leftover("." + std::string(247, 'k') + ".Q1w2E3", 60s);
    // Kept: a write that may still be running, and everything that is not a temporary file of ours.
    leftover(".session.json.fresh1", 0s);
    // The name and age fit; only the mode, readable by others, keeps it.
    leftover(".session.json.shared", 60s, 0644);
    // Seven characters at the end instead of six.
    leftover(".session.json.toolong", 60s);
    // Six characters, but one is a hyphen.
    leftover(".session.json.ab-12c", 60s);
    leftover("notes.txt", 60s);
    ASSERT_EQ(::symlink("/etc/hostname", (dir / ".session.json.Link12").c_str()), 0);

    ASSERT_TRUE(write_private_file(dir / "session.json", "{}").has_value());
    // In byte order, as names() sorts them: capitals come before small letters.
    EXPECT_EQ(names(), (std::vector<std::string>{".session.json.Link12", ".session.json.ab-12c", ".session.json.fresh1",
                                                 ".session.json.shared", ".session.json.toolong", "notes.txt",
                                                 "session.json"}));
}

TEST_F(PrivateFiles, RemovingAFileTakesItsTemporaryFilesAlong) {
    ASSERT_TRUE(write_private_file(dir / "session.json", "{}").has_value());
    // Brand new, yet removed: unlike a write, removing a file does not spare its recent temporary
    // files.
    leftover(".session.json.Ab12Cd", 0s);
    leftover(".session.json.xY9876", 60s);
    // Belongs to another file, so it stays.
    leftover(".course-1.json.zzzzzz", 0s);
    ASSERT_TRUE(remove_private_file(dir / "session.json").has_value());
    EXPECT_EQ(names(), (std::vector<std::string>{".course-1.json.zzzzzz"}));
    // No file left to delete: the temporary files still go.
    leftover(".session.json.Ab12Cd", 0s);
    // The call reports failure because the file itself is gone, but the cleanup must have happened
    // all the same.
    EXPECT_FALSE(remove_private_file(dir / "session.json").has_value());
    EXPECT_EQ(names(), (std::vector<std::string>{".course-1.json.zzzzzz"}));
}

}  // namespace
}  // namespace kavri::platform
