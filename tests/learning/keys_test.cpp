/*
 * Checks the two functions that reduce free text to letters, digits and hyphens of any script, so
 * that path separators and dots cannot survive into a file name.
 */
#include "learning/keys.hpp"

#include <gtest/gtest.h>

namespace {

using kavri::learning::sanitize_alnum;
using kavri::learning::sanitize_id;

TEST(Keys, KeepLettersAndDigitsOfEveryScriptAndDropTheRest) {
    struct Case {
        const char* in;
        const char* id;
        const char* alnum;
    };
    // The two results differ only in the underscore, which sanitize_alnum keeps. String literals
    // are split after a hex escape because a following b or c would be read as part of it.
    const Case cases[] = {
        {"ada.lovelace@example_1-x", "adalovelaceexample1-x", "adalovelaceexample_1-x"},
        {"../../etc/passwd", "etcpasswd", "etcpasswd"},
        {"..", "", ""},
        {"a/b\\c d\te\n", "abcde", "abcde"},
        {"", "", ""},
        {"#!.?", "", ""},
        {"Café-日本語", "Café-日本語", "Café-日本語"},
        {"٣४²Ⅻ", "٣४²Ⅻ", "٣४²Ⅻ"},         // Arabic-Indic and Devanagari digits, superscript, Roman numeral
        {"a\xC0\xAF" "b\xFF" "c", "abc", "abc"},  // malformed bytes (an overlong "/") are dropped
        {"x\xEF\xBC\x8Fy", "xy", "xy"},        // the fullwidth solidus is no letter
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_id(c.in), c.id) << c.in;
        EXPECT_EQ(sanitize_alnum(c.in), c.alnum) << c.in;
    }
    // Passed with its length, since a plain C string would end at the zero byte.
    EXPECT_EQ(sanitize_alnum(std::string("a\0b", 3)), "ab");
}

}  // namespace
