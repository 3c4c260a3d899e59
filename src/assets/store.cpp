/*
 * Finds assets by key in a list of generated tables and decompresses them on request. Lookups go
 * through the tables in the order they were joined, so an earlier one hides a later one's equal
 * key. Joining copies only pointers and spans, so the blobs and tables must outlive each store
 * made from them.
 */
#include "assets/store.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace kavri::assets {

Store::Store(const unsigned char* blob, std::span<const Packed> table, std::span<const std::string_view> hashes)
    : parts_{Part{blob, table, hashes}} {}

Store Store::joined(const Store& other) const {
    Store out = *this;
    out.parts_.insert(out.parts_.end(), other.parts_.begin(), other.parts_.end());
    return out;
}

std::pair<const Store::Part*, const Packed*> Store::find(std::string_view key) const {
    for (const Part& part : parts_) {
        // The binary search needs each table sorted by key in byte order; an unsorted one could
        // miss keys it holds.
        auto it = std::ranges::lower_bound(part.table, key, {}, &Packed::key);
        if (it != part.table.end() && it->key == key) return {&part, &*it};
    }
    return {nullptr, nullptr};
}

bool Store::contains(std::string_view key) const { return find(key).second != nullptr; }

std::optional<std::string> Store::get(std::string_view key) const {
    const auto [part, entry] = find(key);
    if (entry == nullptr) return std::nullopt;
    std::string out(entry->size, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    size_t decoded = out.size();
    // An empty file is a found entry, returned without calling the decoder.
    if (entry->size == 0) return out;
    const auto result = BrotliDecoderDecompress(entry->packed_size, part->blob + entry->offset, &decoded,
                                                reinterpret_cast<uint8_t*>(out.data()));
    // A shorter result than the table states is refused too, not returned padded with zeros.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
    return out;
}

std::vector<std::string_view> Store::keys() const {
    std::vector<std::string_view> out;
    for (const Part& part : parts_) {
        for (const auto& entry : part.table) out.push_back(entry.key);
    }
    std::ranges::sort(out);
    // Sorting has put equal keys from different parts side by side, which unique needs.
    const auto repeated = std::ranges::unique(out);
    out.erase(repeated.begin(), repeated.end());
    return out;
}

std::vector<std::string> Store::script_hashes(std::string_view /*page_key*/) const {
    std::vector<std::string> out;
    for (const Part& part : parts_) out.insert(out.end(), part.hashes.begin(), part.hashes.end());
    return out;
}

// The settings come first, so their entry wins over a ui/ file with the same key.
Store embedded() { return settings_pages().joined(ui_pages()); }

}  // namespace kavri::assets
