/*
 * Cuts off the fixed prefix, decodes the rest with libsodium and has TurboJPEG read just the
 * header, so no pixels are decompressed.
 */
#pragma once
// The pixel size of the JPEG inside a "data:image/jpeg;base64," address.
#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

#include <string>
#include <utility>
#include <vector>

namespace kavri::testing {

inline std::pair<int, int> data_url_jpeg_size(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    const std::string b64 = url.substr(prefix.size());
    // Four base64 characters carry at most three bytes, so a buffer as long as the text is large
    // enough; `length` receives the real count.
    std::vector<unsigned char> bytes(b64.size());
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(d, bytes.data(), static_cast<unsigned long>(length), &w, &h, &sub, &space);
    tjDestroy(d);
    return {w, h};
}

}  // namespace kavri::testing
