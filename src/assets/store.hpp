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

    // This store's entries and `other`'s; where both hold a key, this store's entry is served.
    Store joined(const Store& other) const;

    // The file's bytes, decompressed into a new buffer; nothing when the key is absent or the entry
    // does not decompress.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;
    // Every entry's key, in byte order.
    std::vector<std::string_view> keys() const;
    // The script hashes, followed by the page's inline-script hashes (there are none).
    std::vector<std::string> script_hashes(std::string_view page_key) const;

private:
    // One generated table and the blob its entries point into.
    struct Part {
        const unsigned char* blob = nullptr;
        std::span<const Packed> table;
        std::span<const std::string_view> hashes;
    };
    std::pair<const Part*, const Packed*> find(std::string_view key) const;

    std::vector<Part> parts_;
};

// The store generated from the ui/ folder.
Store ui_pages();
// The store of the program's deployment settings: env.js (cmake/settings.cmake).
Store settings_pages();
// What the program serves: the settings' pages, then the ui/ folder.
Store embedded();

}  // namespace kavri::assets
