/*
 * Checks how a request path is resolved to a file below one folder, using real files and symbolic
 * links in a temporary tree, and how a range header is read for a file of ten bytes. Both tests
 * walk a table and settle whether the call succeeded before looking at its value or error.
 */
#include "shell/recordings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using kavri::shell::ByteRange;
using kavri::shell::parse_range;
using kavri::shell::resolve_in_scope;
using kavri::shell::ScopeRefusal;

// Puts one plain slash in front and encodes the path's own slashes too, so "/tmp/a b" becomes
// "/%2Ftmp%2Fa%20b".
std::string encode(const fs::path& path) {
    std::string out = "/";
    // The bytes are taken as unsigned because std::isalnum must not be given a negative value, and
    // %02X would print more than two digits for one, which buf cannot hold.
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(RecordingsScope, OnlyFilesBelowTheFolderByTheirCanonicalPath) {
    const fs::path base = fs::temp_directory_path() / fmt::format("kavri-scope-{}", getpid());
    const fs::path scope = base / "cache" / "recordings";
    fs::create_directories(scope / "a");
    // This sibling's name begins with the scope's own name, so a plain text prefix comparison
    // would wrongly let its file in.
    fs::create_directories(base / "cache" / "recordings-other");
    std::ofstream(scope / "a" / "take one.mov") << "x";
    std::ofstream(base / "outside.txt") << "x";
    std::ofstream(base / "cache" / "recordings-other" / "x.mov") << "x";
    fs::create_symlink(base / "outside.txt", scope / "out.mov");
    fs::create_symlink(scope / "a" / "take one.mov", scope / "in.mov");

    struct Case {
        std::string request;
        std::optional<ScopeRefusal> refusal;
    };
    // Links and ".." are judged by where they lead. The folder itself counts as outside, while its
    // subfolder "a" is inside but no file, hence missing. The last three decode to a relative
    // path, an empty one and a NUL byte.
    const Case cases[] = {
        {encode(scope / "a" / "take one.mov"), std::nullopt},
        {encode(scope / "in.mov"), std::nullopt},
        {encode(scope / "a" / ".." / "a" / "take one.mov"), std::nullopt},
        {encode(scope / "a" / "missing.mov"), ScopeRefusal::missing},
        {encode(scope / ".." / ".." / "outside.txt"), ScopeRefusal::outside},
        {encode(scope / "out.mov"), ScopeRefusal::outside},
        {encode(base / "outside.txt"), ScopeRefusal::outside},
        {encode(base / "cache" / "recordings-other" / "x.mov"), ScopeRefusal::outside},
        {encode(scope), ScopeRefusal::outside},
        {encode(scope / "a"), ScopeRefusal::missing},
        {"/relative%2Fpath.mov", ScopeRefusal::outside},
        {"/", ScopeRefusal::outside},
        {"/%00", ScopeRefusal::outside},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_in_scope(scope, c.request);
        if (c.refusal) {
            ASSERT_FALSE(resolved) << c.request;
            EXPECT_EQ(resolved.error(), *c.refusal) << c.request;
        } else {
            ASSERT_TRUE(resolved) << c.request;
            // Every accepted request, direct, linked or dotted, leads to this one file.
            EXPECT_EQ(*resolved, fs::canonical(scope / "a" / "take one.mov"));
        }
    }
    fs::remove_all(base);
}

TEST(ByteRanges, ReadsTheHeaderForAFileOfTenBytes) {
    struct Case {
        std::string_view header;
        std::optional<ByteRange> range;  // nothing: the whole file
        bool unsatisfiable = false;
    };
    // Both ends are inclusive. "-3" asks for the last three bytes, 10 - 3 = 7 up to 9, and an end
    // past the file is cut to 9. "10-" starts after the last byte and "-0" asks for none, so
    // neither can be met, whereas a malformed or reversed range falls back to the whole file.
    const Case cases[] = {
        {"", std::nullopt},
        {"bytes=0-", ByteRange{0, 9}},
        {"bytes=2-5", ByteRange{2, 5}},
        {"bytes=2-50", ByteRange{2, 9}},
        {"bytes=-3", ByteRange{7, 9}},
        {"bytes=-30", ByteRange{0, 9}},
        {"bytes=3-4, 6-7", ByteRange{3, 4}},
        {"bytes=10-", std::nullopt, true},
        {"bytes=-0", std::nullopt, true},
        {"bytes=5-2", std::nullopt},
        {"items=0-1", std::nullopt},
        {"bytes=x-1", std::nullopt},
        {"bytes=1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_range(c.header, 10);
        if (c.unsatisfiable) {
            EXPECT_FALSE(parsed) << c.header;
        } else {
            ASSERT_TRUE(parsed) << c.header;
            EXPECT_EQ(*parsed, c.range) << c.header;
        }
    }
}

}  // namespace
