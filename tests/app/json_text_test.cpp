/*
 * Checks the jsontext helpers. parse enforces a nesting-depth bound and keeps error messages
 * short, validUtf8 replaces invalid byte runs with U+FFFD, dump passes strings through it, and
 * cutAtCharacter trims text to a byte limit without splitting a UTF-8 character.
 */
#include "app/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// nested(3) gives "[[[]]]", an array three levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The bound is 64 levels: 64 is accepted and 65 is refused. Brackets inside strings, including
// ones after an escaped quote, are not counted.
TEST(JsonText, DepthBoundRefusesDeepDocumentsWithoutBuildingThem) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"flat object", R"({"a":1})", true},
        {"at the bound", nested(64), true},
        {"one past the bound", nested(65), false},
        {"settings nested 100,000 deep", "{\"app_settings\":{\"favorite_sensors\":" + nested(100000) + "}}", false},
        {"brackets inside strings do not count", "[\"" + std::string(500, '[') + "\"]", true},
        {"escaped quote keeps the string open", R"(["\"[[[[[[[[[[[["])", true},
        {"malformed", "{\"a\":", false},
    };
    for (const Case& c : cases) {
        // On refusal out must keep this prior value, showing that nothing is assigned unless the
        // whole parse succeeds.
        nlohmann::json out = "unchanged";
        std::string error;
        EXPECT_EQ(jsontext::parse(c.text, out, &error), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(out, "unchanged") << c.what;
            EXPECT_FALSE(error.empty()) << c.what;
            EXPECT_LE(error.size(), 210u) << c.what;
        }
    }
}

TEST(JsonText, ParseErrorNeverQuotesALargeInput) {
    // 1 << 20 is 1,048,576 bytes; the error must stay within 210 bytes and not quote the text.
    std::string text = "{\"a\":\"" + std::string(1 << 20, 'x');  // unterminated 1 MiB string
    nlohmann::json out;
    std::string error;
    ASSERT_FALSE(jsontext::parse(text, out, &error));
    EXPECT_LE(error.size(), 210u);
}

TEST(JsonText, ValidUtf8ReplacesEachInvalidRunOnce) {
    // r is U+FFFD encoded in UTF-8. A truncated sequence becomes one r, while the overlong and
    // surrogate sequences become one r per byte: two and three.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + r + "b"},
        {"cut \xE2\x82", "cut " + r},
        {"overlong \xC0\xAF", "overlong " + r + r},
        {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
    };
    for (const Case& c : cases) EXPECT_EQ(jsontext::validUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(jsontext::dump(nlohmann::json{{"k", "a\xFF"}}), "{\"k\":\"a" + r + "\"}");
}

// The limit counts bytes. A cut that would fall inside a character backs up to that character's
// first byte, so a limit of 4 on "a" plus a four-byte emoji keeps only "a". Bytes that are not
// valid UTF-8 are cut at the limit as they are.
TEST(JsonText, CutAtCharacterNeverSplitsAUtf8Character) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"abcdef", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"},                      // would split the two-byte e acute
        {"a\xF0\x9F\x98\x80z", 4, "a"},               // would split a four-byte character
        {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
        {"a" + std::string(6, '\x80'), 5, "a" + std::string(4, '\x80')},  // no UTF-8 there: cut as is
    };
    for (const Case& c : cases) EXPECT_EQ(jsontext::cutAtCharacter(c.in, c.limit), c.out) << c.in << " " << c.limit;
}

}  // namespace
