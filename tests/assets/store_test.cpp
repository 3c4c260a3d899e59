/*
 * Checks the embedded assets against the folders they come from, named by KAVRI_ASSET_FILES and
 * KAVRI_OVER_FILES. The store itself answers exact keys only; serve() adds decoding and path
 * fallbacks on top and attaches a content type. Script hashes and the joining of two stores are
 * compared with values computed here from the same files. Adding a file to a folder therefore
 * means updating the expected key list as well.
 */
#include "assets/content_type.hpp"
#include "assets/lookup.hpp"
#include "assets/script_hash.hpp"
#include "assets/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kavri_test {
kavri::assets::Store asset_files();
kavri::assets::Store over_files();
}

namespace {

using kavri::assets::serve;

// Reads in binary mode so that line ends arrive unchanged. A file that cannot be opened yields an
// empty string, not an error.
std::string file_bytes(const std::string& relative) {
    std::ifstream in(std::string(KAVRI_ASSET_FILES) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetStore, EveryFileOfTheFolderIsAnEntryThatDecompressesToItsBytes) {
    const auto store = kavri_test::asset_files();
    const std::vector<std::string_view> keys = store.keys();
    const std::vector<std::string_view> expected = {
        "/.gitattributes", "/client.js",  "/cover.webp", "/crlf.js",  "/empty.txt",          "/fonts/face.woff2",
        "/kavri.css",      "/logo.png",   "/logo.svg",   "/main.html", "/record/control.html", "/sub/index.html"};
    // The order is part of the expectation: keys are sorted by byte, which puts the dot of
    // "/.gitattributes" ahead of the letters.
    EXPECT_EQ(keys, expected);
    for (auto key : keys) {
        auto bytes = store.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, file_bytes(std::string(key.substr(1)))) << key;
    }
    EXPECT_FALSE(store.get("/Main.html")) << "keys are case-sensitive";
    EXPECT_FALSE(store.get("main.html")) << "keys start with a slash";
}

TEST(AssetStore, LooksUpWithTheFallbacksAndNeverFindsAnythingElse) {
    const auto store = kavri_test::asset_files();
    struct Case {
        std::string_view path;
        std::string_view key;  // empty: not found
    };
    // A path may lack its leading slash, carry one trailing slash, or leave out ".html" or
    // "/index.html", so "/sub" finds "/sub/index.html". The bare "/" finds nothing because this
    // folder has no index.html at its top. Percent escapes are decoded before the lookup:
    // "/%6Dain.html" is "/main.html", while "/%2e%2e/main.html" becomes a path with "..", which
    // matches no key.
    const Case cases[] = {
        {"/main.html", "/main.html"},
        {"main.html", "/main.html"},
        {"/main.html/", "/main.html"},
        {"/main", "/main.html"},
        {"/main/", "/main.html"},
        {"/record/control.html", "/record/control.html"},
        {"/record/control", "/record/control.html"},
        {"/%6Dain.html", "/main.html"},
        {"/sub", "/sub/index.html"},
        {"/sub/", "/sub/index.html"},
        {"/kavri.css", "/kavri.css"},
        {"/", ""},
        {"", ""},
        {"/index.html", ""},
        {"/nothing", ""},
        {"/MAIN.html", ""},
        {"/main.html//", ""},
        {"/../main.html", ""},
        {"/%2e%2e/main.html", ""},
        {"//main.html", ""},
        {"/%ff", ""},
        {"/etc/passwd", ""},
    };
    for (const auto& c : cases) {
        auto served = serve(store, c.path);
        if (c.key.empty()) {
            // The message reads served->key only when the expectation fails, which is exactly when
            // served holds a value.
            EXPECT_FALSE(served) << c.path << " served " << served->key;
        } else {
            ASSERT_TRUE(served) << c.path;
            EXPECT_EQ(served->key, c.key) << c.path;
            EXPECT_EQ(served->bytes, file_bytes(std::string(c.key.substr(1)))) << c.path;
        }
    }
}

TEST(AssetStore, ServesEachKindWithItsContentType) {
    const auto store = kavri_test::asset_files();
    struct Case {
        std::string_view path, type;
    };
    // "/empty.txt" has no bytes to recognise, so its type has to come from the name.
    const Case cases[] = {
        {"/main.html", "text/html"},          {"/client.js", "text/javascript"}, {"/crlf.js", "text/javascript"},
        {"/kavri.css", "text/css"},           {"/logo.svg", "image/svg+xml"},     {"/logo.png", "image/png"},
        {"/cover.webp", "image/webp"},        {"/fonts/face.woff2", "application/font-woff"},
        {"/empty.txt", "text/plain"},
    };
    for (const auto& c : cases) {
        auto served = serve(store, c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
    }
}

TEST(ContentType, SignatureWinsOverTheNameExceptForSvg) {
    // Content is looked at first, even past leading spaces, and the extension is not needed for
    // it. An .svg name is the exception and keeps its type although the bytes look like HTML. With
    // neither a known signature nor a known extension the generic binary type remains.
    EXPECT_EQ(kavri::assets::content_type("picture.bin", "\x89PNG\r\n\x1a\n...."), "image/png");
    EXPECT_EQ(kavri::assets::content_type("page", "  <!DOCTYPE html><p>"), "text/html");
    EXPECT_EQ(kavri::assets::content_type("drawing.svg", "<html>"), "image/svg+xml");
    EXPECT_EQ(kavri::assets::content_type("unknown.xyz", "plain words"), "application/octet-stream");
}

TEST(ScriptHashes, OnePerScriptInKeyOrderAndLineEndsDoNotMatter) {
    using kavri::assets::script_hash;
    const auto store = kavri_test::asset_files();
    const std::vector<std::string> expected = {script_hash(file_bytes("client.js")), script_hash(file_bytes("crlf.js"))};
    EXPECT_EQ(store.script_hashes("/main.html"), expected);
    for (const auto& hash : expected) {
        // The 53 characters are 8 for the opening quote and "sha256-", 44 for the Base64 of 32
        // bytes, which ends in one "=", and 1 for the closing quote.
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
    // A CR LF pair and a lone CR each count as one LF before hashing. A CR LF followed by another
    // LF is two line ends, so it must not hash like one.
    EXPECT_EQ(script_hash("a\r\nb\rc\n"), script_hash("a\nb\nc\n"));
    EXPECT_NE(script_hash("a\r\nb"), script_hash("a\r\n\nb"));
    // SHA-256 of the empty text, the well-known value.
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetStore, AJoinedStoreServesBothAndTheFirstWinsWhereBothHaveAKey) {
    using kavri::assets::script_hash;
    const auto files = kavri_test::asset_files();
    const auto joined = kavri_test::over_files().joined(files);
    std::vector<std::string_view> expected = files.keys();
    // Inserting after "/empty.txt" keeps the list sorted, because "/extra.js" falls between it and
    // "/fonts/face.woff2".
    expected.insert(std::ranges::upper_bound(expected, std::string_view("/empty.txt")), "/extra.js");
    EXPECT_EQ(joined.keys(), expected) << "in byte order, each key once";
    std::ifstream over(std::string(KAVRI_OVER_FILES) + "/main.html", std::ios::binary);
    // Both folders have a main.html; the one belonging to the store on which joined() is called
    // must be returned.
    EXPECT_EQ(joined.get("/main.html"), std::string(std::istreambuf_iterator<char>(over), {}));
    EXPECT_EQ(joined.get("/kavri.css"), file_bytes("kavri.css"));
    EXPECT_EQ(serve(joined, "/sub/")->key, "/sub/index.html");
    EXPECT_FALSE(joined.get("/missing"));
    // The second store alone gives the last two hashes, so the one in front is what the first
    // store adds.
    EXPECT_EQ(joined.script_hashes("/main.html"),
              (std::vector<std::string>{script_hash("export const over = true;\n"), script_hash(file_bytes("client.js")),
                                        script_hash(file_bytes("crlf.js"))}));
}

TEST(PercentDecode, InvalidUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(kavri::assets::percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(kavri::assets::percent_decode_lossy("%C3%A9"), "\xc3\xa9");
    // The lone byte FF is not valid UTF-8 and turns into U+FFFD, written EF BF BD. A percent sign
    // without two hex digits after it stays as it is.
    EXPECT_EQ(kavri::assets::percent_decode_lossy("%ff%"), "\xef\xbf\xbd%");
    EXPECT_EQ(kavri::assets::percent_decode_lossy("%zz"), "%zz");
}

}  // namespace
