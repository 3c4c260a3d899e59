#include "assets/store.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace kavri::assets {

Store::Store(const unsigned char* blob, std::span<const Packed> table, std::span<const std::string_view> hashes)
    : blob_(blob), table_(table), hashes_(hashes) {}

const Packed* Store::find(std::string_view key) const {
    auto it = std::ranges::lower_bound(table_, key, {}, &Packed::key);
    return it != table_.end() && it->key == key ? &*it : nullptr;
}

bool Store::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> Store::get(std::string_view key) const {
    const Packed* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    std::string out(entry->size, '\0');
    size_t decoded = out.size();
    if (entry->size == 0) return out;
    const auto result = BrotliDecoderDecompress(entry->packed_size, blob_ + entry->offset, &decoded,
                                                reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
    return out;
}

std::vector<std::string_view> Store::keys() const {
    std::vector<std::string_view> out;
    out.reserve(table_.size());
    for (const auto& entry : table_) out.push_back(entry.key);
    return out;
}

std::vector<std::string> Store::script_hashes(std::string_view /*page_key*/) const {
    return {hashes_.begin(), hashes_.end()};
}

}  // namespace kavri::assets
