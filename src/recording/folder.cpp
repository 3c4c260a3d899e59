/*
 * Finds or creates the folder where takes are kept, deletes single takes from it and has source
 * thumbnails made. recording_discard gets its folder from recordings_dir, so the folder exists by
 * the time it is resolved. Failures come back as text, including an exception thrown while the
 * thumbnail is made.
 */
#include "recording/folder.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "core/runtime.hpp"

namespace kavri::recording {

std::expected<std::filesystem::path, std::string> recordings_dir(Host& host) {
    // Calling an unset std::function would throw std::bad_function_call, so that case becomes an
    // error first.
    if (!host.cache_folder) return std::unexpected(std::string("Kavri cannot find its cache folder."));
    auto cache = host.cache_folder();
    if (!cache) return std::unexpected(cache.error());
    auto folder = *cache / "recordings";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    return folder;
}

std::expected<void, std::string> recording_discard(Host& host, const std::string& path) {
    auto folder = recordings_dir(host);
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    const auto own = std::filesystem::canonical(*folder, error);
    if (error) return std::unexpected(error.message());
    // Both paths are resolved through links and dots before they are compared, so a link in the
    // folder that points elsewhere counts as elsewhere. Any failure to resolve the target is
    // reported as already gone.
    const auto target = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(std::string("That recording is already gone."));
    // A direct child passes, as recordings/a.mov does; recordings/old/a.mov does not.
    if (!target.has_parent_path() || target.parent_path() != own || target == own) {
        return std::unexpected(std::string("Kavri only deletes its own recordings."));
    }
    // unlink, unlike std::filesystem::remove, refuses a folder, which is no take.
    if (::unlink(target.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

asio::awaitable<std::expected<std::string, std::string>> recording_thumbnail(Host& host, std::string source) {
    const capture::Desktop& desktop = host.desktop;
    // A named job: g++ 12 destroys a lambda temporary inside co_await twice.
    auto job = [&desktop, source = std::move(source)]() -> std::expected<std::string, std::string> {
        try {
            return capture::source_thumbnail(desktop, source);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    auto thumbnail = co_await host.runtime.run_blocking(std::move(job));
    co_return thumbnail;
}

}  // namespace kavri::recording
