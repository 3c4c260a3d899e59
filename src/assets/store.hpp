#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavri::assets {

// One entry of a generated table: where its compressed bytes sit in the blob.
struct Packed {
    std::string_view key;
    std::size_t offset;
    std::size_t packed_size;
    std::size_t size;
};

// The read-only asset store compiled into the program: asset key ("/main.html") to the file's
// brotli-compressed bytes, plus the script hashes. Immutable; safe to read from any thread.
class Store {
public:
    Store() = default;
    Store(const unsigned char* blob, std::span<const Packed> table, std::span<const std::string_view> hashes);

    // The file's bytes, decompressed into a new buffer; nothing when the key is absent or the entry
    // does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    // Every entry's key, in byte order.
    std::vector<std::string_view> keys() const;
    // The script hashes, followed by the page's inline-script hashes (there are none).
    std::vector<std::string> script_hashes(std::string_view page_key) const;

private:
    const Packed* find(std::string_view key) const;

    const unsigned char* blob_ = nullptr;
    std::span<const Packed> table_;
    std::span<const std::string_view> hashes_;
};

// The store generated from the ui/ folder.
Store embedded();

}  // namespace kavri::assets
