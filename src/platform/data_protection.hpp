#pragma once
// Per-user protection of small secret files. Linux has no per-user sealing that works without a
// running keyring daemon, so protection here is access control: the file is owner-only (0600)
// inside an owner-only folder (0700), and it is replaced atomically so a crash never leaves half
// a file behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kavri::platform {

// Creates the folder (0700) and missing parents, then writes `bytes` to a temporary file (0600)
// beside `path`, flushes it and renames it over `path`.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view bytes);
// The whole content of the file.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path);
// Deletes the file; a missing file is a failure the caller may ignore.
std::expected<void, std::string> remove_private_file(const std::filesystem::path& path);

}  // namespace kavri::platform
