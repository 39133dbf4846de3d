// The command protocol's text side: request body, its redacted log form, the
// answer frame, URL encoding and the quoted-string parser.
#include "interface/server_protocol.h"

#include <gtest/gtest.h>

#include "interface/serverinterface.h"

namespace {

using serverprotocol::buildCommandBody;
using serverprotocol::decodeAnswer;
using serverprotocol::redactBody;

// Each parameter follows cmd after an ampersand, and ansvalidate=1 closes the body. A single empty
// parameter still adds its separator, giving &&, while an empty list adds none.
TEST(CommandBody, ParametersInOrderEmptyOnesKeepTheirSeparator) {
    EXPECT_EQ(buildCommandBody(7400, {""}), "cmd=7400&&ansvalidate=1");
    EXPECT_EQ(buildCommandBody(7504, {"id=A1", "data=x%2By"}), "cmd=7504&id=A1&data=x%2By&ansvalidate=1");
    EXPECT_EQ(buildCommandBody(1, {}), "cmd=1&ansvalidate=1");
}

// Each field's value becomes ***, and a field with no equals sign is replaced whole. cmd keeps its
// value, and ansvalidate keeps only the value 1, as ansvalidate=2 shows.
TEST(CommandBody, RedactedFormHidesEveryValueButCommandAndFlag) {
    EXPECT_EQ(redactBody("cmd=7400&&ansvalidate=1"), "cmd=7400&&ansvalidate=1");
    EXPECT_EQ(redactBody("cmd=7504&id=Secret16Chars000&data=Q2lwaGVy%3D&ansvalidate=1"),
              "cmd=7504&id=***&data=***&ansvalidate=1");
    EXPECT_EQ(redactBody("cmd=1&bare&ansvalidate=2"), "cmd=1&***&ansvalidate=***");
}

// With drop set, the first three bytes go whatever they are, then seven characters are read as the
// length, which must equal what remains. So 00000051.2.3 loses 000, strtol reads 00051.2 as 51,
// and the two bytes left do not match. The payload also ends at a zero byte.
TEST(AnswerFrame, DecodesAsTheServerFramesIt) {
    const std::string lead = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string answer;
        bool drop;
        bool ok;
        std::string payload;
    } cases[] = {
        {"three bytes, length, payload", lead + "0000005" + "1.2.3", true, true, "1.2.3"},
        {"no leading bytes: 00051.2 read as 51", "0000005" "1.2.3", true, false, ""},
        {"empty body", "", true, true, ""},
        {"one byte", "x", true, false, ""},
        {"ten bytes", "abc0000001", true, false, ""},
        {"what remains is empty", std::string("abc\0def", 7), true, true, ""},
        {"payload ends at a zero byte", lead + "0000002" + std::string("ab\0cd", 5), true, true, "ab"},
        {"declared longer than payload", lead + "0000009" + "short", true, false, ""},
        {"declared shorter than payload", lead + "0000001" + "long", true, false, ""},
        {"no drop: whole body framed", "0000003abc", false, true, "abc"},
        {"negative length", lead + "-000001" + "x", true, false, ""},
        {"leading blanks as strtol reads", lead + "     02" + "ok", true, true, "ok"},
        {"payload ERR is a payload", lead + "0000003" + "ERR", true, true, "ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before each call, and compared only when decoding succeeds.
        std::string payload = "untouched";
        EXPECT_EQ(decodeAnswer(c.answer, c.drop, payload), c.ok);
        if (c.ok) {
            EXPECT_EQ(payload, c.payload);
        }
    }
}

TEST(UrlEncoder, KeepsUnreservedEncodesTheRestUpperCase) {
    EXPECT_EQ(ServerInterface::URLEncoder("a+b/c=d"), "a%2Bb%2Fc%3Dd");
    EXPECT_EQ(ServerInterface::URLEncoder("AZaz09-._~"), "AZaz09-._~");
    // Every byte outside the unreserved set, zero and bytes above 0x7f included, becomes a percent
    // sign and two upper-case hex digits.
    EXPECT_EQ(ServerInterface::URLEncoder(std::string("\x00\xff \xc3\xa9", 5)), "%00%FF%20%C3%A9");
}

TEST(ResponseParser, EverySecondQuotedStringInsideTheFirstBrackets) {
    using V = std::vector<std::string>;
    // Parsing starts at the first bracket and stops at the matching closing one. Quoted strings
    // pair up and only the second of each pair is kept, so a lone string yields nothing, while an
    // unterminated last string still counts.
    struct Case {
        const char* text;
        V values;
    } cases[] = {
        {"", {}},
        {R"(["a","b","c"])", {"b"}},
        {R"({"version":"1.2","url":"x"})", {"1.2", "x"}},
        {"no quotes", {}},
        {R"("one")", {}},
        {R"(["a","b"] "c","d")", {"b"}},
        {R"(["a","b","c","d)", {"b", "d"}},
        {R"(junk ["k","v")", {"v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ServerInterface::ResponseParser(c.text), c.values);
    }
}

}  // namespace
