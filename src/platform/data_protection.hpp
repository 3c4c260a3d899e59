#pragma once
// Per-user protection of small secret files. Linux has no per-user sealing that works without a
// running keyring daemon, so protection here is access control: the file is owner-only (0600)
// inside an owner-only folder (0700), and it is replaced atomically so a crash never leaves half
// a file behind.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform {

// Far above any file the program keeps this way (a session is a few kilobytes).
inline constexpr std::size_t kPrivateFileLimit = 1 << 20;
// A temporary file this old belongs to no write still running: writes take milliseconds.
inline constexpr std::chrono::seconds kStaleTempAge{10};

// Creates the folder (0700) and missing parents, removes stale temporary files of ours from it,
// then writes `bytes` to a temporary file (0600) beside `path`, flushes it and renames it over
// `path`.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes);
// The whole content of a regular file of at most `limit` bytes. A link, a device, a pipe or a
// larger file is refused without being read.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path,
                                                          std::size_t limit = kPrivateFileLimit);
// Deletes the file, and every temporary file left by an interrupted write of it (they may hold
// the same secrets); a missing file is a failure the caller may ignore.
std::expected<void, std::string> remove_private_file(const std::filesystem::path& path);

// Removes every temporary file that an interrupted write left in `dir`, whatever its age. Only
// for a folder in which no write of ours can be running (at start, before the first write).
void remove_write_leftovers(const std::filesystem::path& dir);

// The temporary name used beside a file called `name`: "." + name + ".XXXXXX", with the name cut
// short (at a character boundary) when the whole would not fit in `name_max` bytes.
std::string temp_name_template(std::string_view name, std::size_t name_max = 255);

}  // namespace kavri::platform
