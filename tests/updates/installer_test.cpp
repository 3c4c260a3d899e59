// The installer launcher of this platform: the verified bytes written owner-only into a private
// folder and started with the install mode's switch.
#include "platform/installer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Waits for the child (bounded); one that outlives the bound is ended by its pid.
int wait_for(int pid) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

class Installer : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/kavri-installer-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(Installer, TheStagedInstallerRunsWithThePassiveSwitchFromAPrivateFolder) {
    const fs::path out = root / "ran-with";
    const std::string script = "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$0\" > '" + out.string() + "'\n";
    kavri::platform::PosixInstallerLauncher launcher(root / "staging");
    auto pid = launcher.start(script, "passive");
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_EQ(wait_for(*pid), 0);

    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string ran = text.str();
    ASSERT_TRUE(ran.starts_with("--passive|")) << ran;
    const fs::path installer = ran.substr(ran.find('|') + 1);
    EXPECT_EQ(installer.filename(), "installer");
    EXPECT_EQ(installer.parent_path().parent_path(), root / "staging");

    struct stat file {}, folder {};
    ASSERT_EQ(::stat(installer.c_str(), &file), 0);
    ASSERT_EQ(::stat(installer.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    std::ifstream staged(installer, std::ios::binary);
    std::stringstream bytes;
    bytes << staged.rdbuf();
    EXPECT_EQ(bytes.str(), script) << "exactly the bytes it was given";

    // Each package gets a folder of its own.
    auto again = launcher.start(script, "passive");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(wait_for(*again), 0);
    int folders = 0;
    for (const auto& entry : fs::directory_iterator(root / "staging")) folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 2);
}

TEST_F(Installer, APackageThatIsNoProgramCannotBeStarted) {
    kavri::platform::PosixInstallerLauncher launcher(root / "staging");
    auto pid = launcher.start(std::string(64, '\x01'), "passive");
    if (pid.has_value()) {
        // Some C libraries report the failed exec only through the child's exit status.
        EXPECT_NE(wait_for(*pid), 0);
    } else {
        EXPECT_TRUE(pid.error().starts_with("could not start the installer: ")) << pid.error();
    }
}

}  // namespace
