#pragma once
// The recordings folder, deleting a take the pages no longer want, and source thumbnails.
#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>

#include "recording/host.hpp"

namespace kavri::recording {

// The cache folder's "recordings", created with its parents when missing.
std::expected<std::filesystem::path, std::string> recordings_dir(Host& host);

// Deletes `path` only when it resolves to a file directly in the recordings folder.
std::expected<void, std::string> recording_discard(Host& host, const std::string& path);

// A JPEG data URL of the source, made on the blocking pool.
asio::awaitable<std::expected<std::string, std::string>> recording_thumbnail(Host& host, std::string source);

}  // namespace kavri::recording
