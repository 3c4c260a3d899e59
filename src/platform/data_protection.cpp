#include "platform/data_protection.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

std::string errno_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Creates missing folders owner-only; an existing folder of ours is tightened to 0700.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir"));
        return {};
    }
    return {};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    const auto dir = path.parent_path();
    if (auto made = make_private_dirs(dir); !made) return made;
    // The program's own folder holds secrets; make sure it is owner-only even if it already existed.
    ::chmod(dir.c_str(), 0700);

    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());  // mkstemp creates the file 0600
    if (fd < 0) return std::unexpected(errno_text("mkstemp"));
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        errno = saved;
        return std::unexpected(errno_text("write"));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string text = errno_text("rename");
        ::unlink(temp.c_str());
        return std::unexpected(text);
    }
    // Persist the rename itself.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    return std::move(out).str();
}

std::expected<void, std::string> remove_private_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_text("unlink"));
    return {};
}

}  // namespace kavri::platform
