/*
 * Stages the package as an executable file in a fresh folder and spawns it as a separate process.
 * The file is written, flushed and closed before the spawn, and a failure on the way returns text
 * without starting anything. The install mode becomes the installer's only argument.
 */
#include "platform/installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace kavri::platform {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<int, std::string> PosixInstallerLauncher::start(std::string_view package, std::string_view install_mode) {
    std::error_code error;
    std::filesystem::create_directories(root_, error);
    if (error) return std::unexpected(fmt::format("could not make {}: {}", root_.string(), error.message()));

    // mkdtemp replaces the six X inside this string, so `folder` holds the real name afterwards.
    std::string folder = (root_ / "kavri-update-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return std::unexpected(fmt::format("could not make a folder for the installer: {}", errno_text(errno)));
    }
    const std::string path = folder + "/installer";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(fmt::format("could not write the installer: {}", errno_text(errno)));
    auto written = write_all(fd, package);
    if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
    // Linux refuses to execute a file still open for writing, so the close must come before the
    // spawn. Its error is kept only if nothing failed earlier.
    if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
    if (!written) return std::unexpected(fmt::format("could not write the installer: {}", written.error()));

    // Its own session, so that it outlives the program it replaces.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // "passive" becomes "--passive", an empty mode no argument at all. argv borrows from `path`
    // and this string, so both must live until the spawn returns.
    const std::string mode_switch = fmt::format("--{}", install_mode);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    if (!install_mode.empty()) argv.push_back(const_cast<char*>(mode_switch.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) return std::unexpected(fmt::format("could not start the installer: {}", errno_text(spawned)));
    return static_cast<int>(pid);
}

}  // namespace kavri::platform
