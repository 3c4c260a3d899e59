#include "capture/jpeg_bands.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>

namespace kavri::capture {
namespace {

// libjpeg reports a failure by calling back; the callback jumps out to the encoder's frame.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail(j_common_ptr info) {
    auto* failure = reinterpret_cast<Failure*>(info->err);
    (*info->err->format_message)(info, failure->text);
    std::longjmp(failure->jump, 1);
}

// The output of a kept encoder: one buffer that grows as needed and is kept for the next band.
struct Output {
    jpeg_destination_mgr manager{};
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

void grow(j_compress_ptr info, Output& out, std::size_t capacity) {
    auto* bigger = static_cast<unsigned char*>(std::realloc(out.buffer, capacity));
    if (!bigger) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
    out.buffer = bigger;
    out.capacity = capacity;
}

void start_output(j_compress_ptr info) {
    auto* out = reinterpret_cast<Output*>(info->dest);
    if (out->capacity < 65536) grow(info, *out, 65536);
    out->manager.next_output_byte = out->buffer;
    out->manager.free_in_buffer = out->capacity;
}

boolean more_output(j_compress_ptr info) {
    auto* out = reinterpret_cast<Output*>(info->dest);
    const std::size_t used = out->capacity;  // the whole buffer is full when this is called
    grow(info, *out, used * 2);
    out->manager.next_output_byte = out->buffer + used;
    out->manager.free_in_buffer = out->capacity - used;
    return TRUE;
}

void end_output(j_compress_ptr info) {
    auto* out = reinterpret_cast<Output*>(info->dest);
    out->size = out->capacity - out->manager.free_in_buffer;
}

// A thread's encoder, set up once: setting one up allocates its working memory afresh.
struct KeptEncoder {
    jpeg_compress_struct info{};
    Failure failure{};
    Output output;
    bool made = false;

    KeptEncoder() {
        info.err = jpeg_std_error(&failure.manager);
        failure.manager.error_exit = fail;
        if (setjmp(failure.jump)) return;  // made stays false: each band then says why
        jpeg_create_compress(&info);
        output.manager.init_destination = start_output;
        output.manager.empty_output_buffer = more_output;
        output.manager.term_destination = end_output;
        info.dest = &output.manager;
        made = true;
    }
    ~KeptEncoder() {
        if (made) jpeg_destroy_compress(&info);
        std::free(output.buffer);
    }
    KeptEncoder(const KeptEncoder&) = delete;
    KeptEncoder& operator=(const KeptEncoder&) = delete;
};

// Writes the whole band into the encoder's output; nothing here may own memory that a jump out
// of libjpeg would leak.
bool compress(KeptEncoder& kept, std::uint32_t width, std::uint32_t rows, int quality, const RowSource& source) {
    jpeg_compress_struct& info = kept.info;
    if (setjmp(kept.failure.jump)) {
        jpeg_abort_compress(&info);  // and the encoder is ready for the next band
        return false;
    }
    info.image_width = width;
    info.image_height = rows;
    info.input_components = 4;
    info.in_color_space = source.order == platform::PixelOrder::bgrx ? JCS_EXT_BGRX : JCS_EXT_RGBX;
    jpeg_set_defaults(&info);  // YCbCr with 2x2 luma sampling: 4:2:0, standard Huffman tables
    jpeg_set_quality(&info, quality, TRUE);
    // The DCT TurboJPEG picks for this quality, so a band holds the same blocks as its output.
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(source.row(source.context, info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

// Where a band's parts lie: its height field, where its scan header ends and its coded
// blocks begin, and where they end (before the closing marker).
struct Layout {
    std::size_t height_at = 0;
    std::size_t scan_header = 0;
    std::size_t blocks = 0;
    std::size_t blocks_end = 0;
    std::uint32_t height = 0;
};

std::uint16_t be16(const JpegBytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

std::expected<Layout, std::string> layout_of(const JpegBytes& band) {
    const auto broken = [] { return std::unexpected(std::string("a band of the picture is not a JPEG")); };
    if (band.size() < 4 || band[0] != 0xFF || band[1] != 0xD8 || band[band.size() - 2] != 0xFF ||
        band[band.size() - 1] != 0xD9)
        return broken();
    Layout layout;
    std::size_t at = 2;
    while (at + 4 <= band.size()) {
        if (band[at] != 0xFF) return broken();
        const std::uint8_t marker = band[at + 1];
        const std::size_t length = be16(band, at + 2);
        if (length < 2 || at + 2 + length > band.size()) return broken();
        if (marker == 0xC0 && length >= 7) {
            layout.height_at = at + 5;
            layout.height = be16(band, at + 5);
        }
        if (marker == 0xDA) {
            if (layout.height_at == 0) return broken();
            layout.scan_header = at;
            layout.blocks = at + 2 + length;
            layout.blocks_end = band.size() - 2;
            return layout;
        }
        at += 2 + length;
    }
    return broken();
}

}  // namespace

std::vector<BandRows> band_rows(std::uint32_t height, std::uint32_t bands) {
    bands = std::max<std::uint32_t>(bands, 1);
    const std::uint32_t block_rows = (height + kBlockRows - 1) / kBlockRows;
    const std::uint64_t per_band = (block_rows + bands - 1) / bands * kBlockRows;
    std::vector<BandRows> out;
    for (std::uint64_t top = 0; top < height; top += per_band) {
        const std::uint64_t rows = std::min<std::uint64_t>(per_band, height - top);
        out.push_back({static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(rows)});
    }
    return out;
}

std::expected<JpegBytes, std::string> encode_rows(std::uint32_t width, std::uint32_t rows, int quality,
                                                  const RowSource& source) {
    if (width == 0 || rows == 0) return std::unexpected(std::string("an empty band of the picture"));
    thread_local KeptEncoder kept;
    if (!kept.made) return std::unexpected(std::string(kept.failure.text));
    if (!compress(kept, width, rows, quality, source)) return std::unexpected(std::string(kept.failure.text));
    return JpegBytes(kept.output.buffer, kept.output.buffer + kept.output.size);
}

std::expected<JpegBytes, std::string> encode_band(const platform::PixelView& view, std::uint32_t top,
                                                  std::uint32_t rows, int quality) {
    if (view.width == 0 || rows == 0 || top + std::uint64_t{rows} > view.height)
        return std::unexpected(std::string("an empty band of the picture"));
    struct Rows {
        const platform::PixelView& view;
        std::uint32_t top;
    } rows_of{view, top};
    const RowSource source{[](void* context, std::uint32_t y) {
                               const auto* r = static_cast<const Rows*>(context);
                               return r->view.data + (static_cast<std::size_t>(r->top) + y) * r->view.stride;
                           },
                           &rows_of, view.order};
    return encode_rows(view.width, rows, quality, source);
}

std::expected<JpegBytes, std::string> join_bands(std::span<const JpegBytes> bands, std::uint32_t height) {
    if (bands.empty()) return std::unexpected(std::string("a picture of no bands"));
    std::vector<Layout> layouts;
    for (const auto& band : bands) {
        auto layout = layout_of(band);
        if (!layout) return std::unexpected(layout.error());
        layouts.push_back(*layout);
    }
    // Every band must carry the first one's tables and scan header, its height aside.
    const JpegBytes& first = bands[0];
    const Layout& head = layouts[0];
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Layout& l = layouts[i];
        const bool same = l.blocks == head.blocks && l.height_at == head.height_at &&
                          std::equal(bands[i].begin(), bands[i].begin() + l.height_at, first.begin()) &&
                          std::equal(bands[i].begin() + l.height_at + 2, bands[i].begin() + l.blocks,
                                     first.begin() + head.height_at + 2);
        if (!same) return std::unexpected(std::string("the bands of the picture were encoded differently"));
        if (i + 1 < bands.size() && l.height % kBlockRows != 0)
            return std::unexpected(std::string("a band of the picture ends inside a row of blocks"));
        rows += l.height;
    }
    if (rows != height || height > 0xFFFF) return std::unexpected(std::string("the bands do not make up the picture"));

    JpegBytes out;
    std::size_t total = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) total += layouts[i].blocks_end - layouts[i].blocks + 2;
    out.reserve(head.blocks + total + 2);
    out.insert(out.end(), first.begin(), first.begin() + head.blocks_end);
    out[head.height_at] = static_cast<std::uint8_t>(height >> 8);
    out[head.height_at + 1] = static_cast<std::uint8_t>(height & 0xFF);
    std::uint64_t before = layouts[0].height / kBlockRows;  // rows of blocks written so far
    for (std::size_t i = 1; i < bands.size(); ++i) {
        // Row of blocks n (from 0) follows restart marker (n - 1) mod 8.
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(0xD0 + (before - 1) % 8));
        const JpegBytes& band = bands[i];
        const Layout& l = layouts[i];
        const std::size_t from = out.size();
        out.insert(out.end(), band.begin() + l.blocks, band.begin() + l.blocks_end);
        // A band that starts at a multiple of eight rows of blocks already counts its markers
        // as the whole picture does.
        // Coded data never holds 0xFF followed by anything but 0x00 or a restart marker.
        for (std::size_t at = from; before % 8 != 0 && at + 1 < out.size(); ++at) {
            if (out[at] != 0xFF) continue;
            const std::uint8_t next = out[at + 1];
            if (next >= 0xD0 && next <= 0xD7) out[at + 1] = static_cast<std::uint8_t>(0xD0 + (next - 0xD0 + before) % 8);
            ++at;
        }
        before += (l.height + kBlockRows - 1) / kBlockRows;
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace kavri::capture
