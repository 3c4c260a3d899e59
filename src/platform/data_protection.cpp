/*
 * Replaces, reads and deletes small private files. A write fills a temporary file beside the
 * target and moves it over the target once its bytes are flushed, so an interruption leaves a
 * stray temporary file rather than a damaged target. Later calls find such strays by the shape of
 * their names, so temp_name_template, temp_file_name and temp_prefix must agree on one layout.
 * Failures become text built from errno, which has to be read or saved before any cleanup call.
 */
#include "platform/data_protection.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavri::platform {
namespace {

constexpr std::string_view kTempSuffix = ".XXXXXX";  // mkstemp's six random letters and digits

std::string errno_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Creates missing folders owner-only; an existing folder of ours is tightened to 0700.
std::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
        // EEXIST counts as success because another process may create the folder between the check
        // and this call. Parents come first, since mkdir makes only one level.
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

std::size_t name_max(const std::filesystem::path& dir) {
    // pathconf gives -1 when the limit is unknown or absent; NAME_MAX then stands in. An empty
    // folder means the current one.
    const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

bool random_tail(std::string_view tail) {
    if (tail.size() != kTempSuffix.size() - 1) return false;
    for (char c : tail)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// "." + some name + "." + six letters or digits. With `prefix` ("." + name + "."), only the
// temporary files of that one name.
bool temp_file_name(std::string_view entry, std::string_view prefix) {
    const std::size_t tail = kTempSuffix.size() - 1;
    if (!prefix.empty()) return entry.size() == prefix.size() + tail && entry.starts_with(prefix) &&
                                random_tail(entry.substr(prefix.size()));
    // The shortest match has nine bytes, such as ".a.Ab12Cd": two dots, one byte of name and six
    // of tail. The length test comes first so that the indexing stays in range.
    return entry.size() >= 3 + tail && entry.front() == '.' && entry[entry.size() - tail - 1] == '.' &&
           random_tail(entry.substr(entry.size() - tail));
}

// Removes what interrupted writes left in `dir`: regular owner-only files of ours with a
// temporary name, at least `min_age` old. Nothing else in the folder is touched.
void remove_temp_files(const std::filesystem::path& dir, std::string_view prefix, std::chrono::seconds min_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    const auto now = std::chrono::system_clock::now();
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!temp_file_name(name, prefix)) continue;
        struct stat st{};
        // lstat looks at the entry itself, so a symbolic link fails the regular-file test instead
        // of being judged by its target.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - modified < min_age) continue;
        ::unlink(it->path().c_str());
    }
}

std::string temp_prefix(const std::filesystem::path& path) {
    // Built from the same template as the write, including any shortening, then stripped of the
    // six X: "session" gives ".session.".
    std::string name = temp_name_template(path.filename().string(), name_max(path.parent_path()));
    name.resize(name.size() - (kTempSuffix.size() - 1));
    return name;
}

}  // namespace

std::string temp_name_template(std::string_view name, std::size_t name_max) {
    // One byte is kept for the leading dot and seven for the suffix: a limit of 255 leaves 247 for
    // the name.
    const std::size_t room = name_max > kTempSuffix.size() + 1 ? name_max - kTempSuffix.size() - 1 : 0;
    if (name.size() > room) {
        // name[cut] is the first byte dropped. With room for 4 and the bytes a, b, c, C3, A9, cut
        // starts on A9, a continuation byte, and steps back to C3, leaving "abc".
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // keep whole characters
        name = name.substr(0, cut);
    }
    return "." + std::string(name) + std::string(kTempSuffix);
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    const auto dir = path.parent_path();
    if (auto made = make_private_dirs(dir); !made) return made;
    // The program's own folder holds secrets; make sure it is owner-only even if it already existed.
    ::chmod(dir.c_str(), 0700);
    remove_temp_files(dir, {}, kStaleTempAge);

    std::string temp = (dir / temp_name_template(path.filename().string(), name_max(dir))).string();
    int fd = ::mkstemp(temp.data());  // mkstemp creates the file 0600
    if (fd < 0) return std::unexpected(errno_text("mkstemp"));
    // Flushed before the rename, since otherwise a crash could leave the final name on incomplete
    // content.
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    // close and unlink may change errno, so the write's own error is put aside for the message.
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

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text("open " + path.string()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // Examines the open descriptor rather than the path, so the checks concern the very file that
    // is read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("stat " + path.string()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(path.string() + " is not a regular file");
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(path.string() + " is larger than a file of ours can be");
    // Read up to one byte past the limit: a file that grew since the stat is refused too.
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        // out never exceeds limit here, so want is at least 1. With a limit of 1048576 and that
        // many bytes read, one more is asked for: end of file accepts the content, another byte
        // refuses it.
        const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("read " + path.string()));
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return std::unexpected(path.string() + " is larger than a file of ours can be");
    }
}

void remove_write_leftovers(const std::filesystem::path& dir) { remove_temp_files(dir, {}, std::chrono::seconds(0)); }

std::expected<void, std::string> remove_private_file(const std::filesystem::path& path) {
    const int removed = ::unlink(path.c_str());
    const int saved = errno;
    // Runs even when the unlink failed, because an interrupted first write leaves a temporary file
    // and no target.
    remove_temp_files(path.parent_path(), temp_prefix(path), std::chrono::seconds(0));
    if (removed != 0) {
        errno = saved;
        return std::unexpected(errno_text("unlink"));
    }
    return {};
}

}  // namespace kavri::platform
