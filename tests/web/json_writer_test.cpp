// Texts written as JSON strings must read back as the same text and match
// the library's own compact form byte for byte.
#include "interface/json_string_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/json_text.h"

namespace {

TEST(JsonStringWriter, MatchesTheLibrarysCompactDump) {
    const std::string cases[] = {
        "",
        "plain ascii [1,2,{\"a\":\"b\"}]",
        std::string("nul\0byte", 8),
        "\x01\x02\x1f\x7f control",
        "\b\f\n\r\t \\ \" /",
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xd0\x9f\xd1\x80\xd0\xb8",
        "\xff lone byte",
        "cut \xe2\x82",
        "\xc0\xaf overlong",
        "\xed\xa0\x80 surrogate",
        "\xf4\x90\x80\x80 above U+10FFFF",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(nlohmann::json(jsontext::validUtf8(text)).dump());
        std::string out;
        jsonwriter::AppendString(out, text);
        EXPECT_EQ(out, nlohmann::json(jsontext::validUtf8(text)).dump());
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), jsontext::validUtf8(text));
    }
}

}  // namespace
