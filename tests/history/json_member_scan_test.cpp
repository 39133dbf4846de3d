// The member finder that history queries use instead of parsing whole records.
#include "analysis/json_member_scan.h"

#include <gtest/gtest.h>

namespace {

using jsonscan::findMember;
using jsonscan::quotedKey;

TEST(JsonMemberScan, FindsMembersPastNestedValuesAndStrings) {
    const std::string text =
        R"({"a":{"x":[1,{"}":"]"}],"y":"q\"}"},"b c":-1.5e3,"d\"e":true,"e":null,"f":"v","z":{}})";
    const struct {
        const char* key;
        const char* value;
    } cases[] = {{"a", R"({"x":[1,{"}":"]"}],"y":"q\"}"})"}, {"b c", "-1.5e3"}, {"d\"e", "true"}, {"e", "null"},
                 {"f", R"("v")"}, {"z", "{}"}, {"missing", ""}, {"x", ""}};
    for (const auto& c : cases) EXPECT_EQ(findMember(text, quotedKey(c.key)), c.value) << c.key;
}

TEST(JsonMemberScan, CutOrMalformedTextFindsNothingAndStaysInBounds) {
    const std::string full = R"({"a":{"b":[1,2,"x\\"]},"t":"14:07"})";
    // Up to the end of the value sought; only the closing brace may be missing.
    for (std::size_t n = 0; n + 1 < full.size(); ++n)
        EXPECT_EQ(findMember(full.substr(0, n), quotedKey("t")), "") << n;
    EXPECT_EQ(findMember(full, quotedKey("t")), R"("14:07")");
    for (const char* bad : {"", "[]", "{\"a\" 1}", "{a:1,\"t\":2}", "{\"a\":1 \"t\":2}", "\"t\"", "{\"t\":}"})
        EXPECT_EQ(findMember(bad, quotedKey("t")), "") << bad;
}

TEST(JsonMemberScan, KeysMatchInTheLibrarysEscapedForm) {
    // A control character and a non-ASCII name as the library writes them.
    const std::string text = "{\"a\\u0001\":1,\"\xd0\x96\":2}";
    EXPECT_EQ(findMember(text, quotedKey("a\x01")), "1");
    EXPECT_EQ(findMember(text, quotedKey("\xd0\x96")), "2");
}

TEST(JsonMemberScan, LastStringMemberIsReadOnlyFromTheTopLevelTail) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {R"({"date":"12.12.26","metrics":{"a":{}},"time":"14:07"})", R"("14:07")"},
        {"{\"time\":\"14:07\"}\n ", R"("14:07")"},
        {R"({"metrics":{"x":{"time":"ab"}}})", ""},       // nested, not the record's own
        {R"({"a":"q\",\"time\":\"ab\"})", ""},          // inside a string
        {R"({"xtime":"14:07"})", ""},                     // another key ending the same way
        {R"({"time":"14\u003a07"})", ""},                 // escapes take the full walk
        {R"({"time":7})", ""},
        {R"("time":"14:07"})", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonscan::findLastStringMember(c.text, quotedKey("time")), c.value) << c.text;
}

TEST(JsonMemberScan, CompactNumberObjectsAreRecognisedOnlyWhenValid) {
    const struct {
        const char* text;
        bool compact;
    } cases[] = {
        {R"({"deviation_max":0.0,"level_max":2,"value":0.30000001192092896,"value_max":-1e-05,"value_min":1E+3})", true},
        {"{}", true},
        {R"({"a":01})", false},   // leading zero
        {R"({"a":1.})", false},   // no fraction digit
        {R"({"a":1e})", false},   // no exponent digit
        {R"({"a":-})", false},
        {R"({"a":1,})", false},
        {R"({"a":1}})", false},   // text after the object
        {R"({"a":1)", false},
        {R"({ "a":1})", false},   // not compact: left to the parser
        {R"({"a":"1"})", false},
        {R"({"a":null})", false},
        {R"({"a\"b":1})", false},
        {"{\"\xc3\xa9\":1}", false},
        {R"({"a":1,"b")", false},
        {"", false},
        {"[1]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonscan::isCompactNumberObject(c.text), c.compact) << c.text;
}

TEST(JsonMemberScan, OpenLookupStaysInsideTheObjectItStartsAt) {
    const std::string text = R"({"a":{"b":1},"c":{"b":2,"d":3}})";
    EXPECT_EQ(findMember(jsonscan::findMemberOpen(text, quotedKey("a")), quotedKey("b")), "1");
    EXPECT_EQ(findMember(jsonscan::findMemberOpen(text, quotedKey("a")), quotedKey("c")), "");
    EXPECT_EQ(findMember(jsonscan::findMemberOpen(text, quotedKey("c")), quotedKey("d")), "3");
    EXPECT_EQ(jsonscan::findMemberOpen(text, quotedKey("e")), "");
}

}  // namespace
