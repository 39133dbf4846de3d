// Texts written as JSON strings must read back as the same text and match
// the library's own compact form byte for byte.
#include "interface/json_string_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/json_text.h"
#include "interface/data_container.h"

namespace {

std::vector<std::string> cases() {
    return {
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
}

TEST(JsonStringWriter, MatchesTheLibrarysCompactDump) {
    for (const std::string& text : cases()) {
        SCOPED_TRACE(nlohmann::json(jsontext::validUtf8(text)).dump());
        std::string out;
        jsonwriter::AppendString(out, text);
        EXPECT_EQ(out, nlohmann::json(jsontext::validUtf8(text)).dump());
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), jsontext::validUtf8(text));
        // Behind what a buffer holds already, and without the quotes, in the size told.
        std::string behind = "x";
        jsonwriter::AppendString(behind, text);
        EXPECT_EQ(behind, "x" + out);
        std::string escaped;
        jsonwriter::AppendEscaped(escaped, text);
        EXPECT_EQ(escaped, out.substr(1, out.size() - 2));
        EXPECT_EQ(jsonwriter::EscapedSize(text), escaped.size());
    }
}

// The event list's text as a JSON string, made from its records: the same
// bytes as escaping the whole text, in one buffer of exactly its size, shared
// by every copy of the container's text.
TEST(JsonStringWriter, EventListIsEscapedFromItsRecordsIntoOneExactBuffer) {
    std::vector<EventList::Record> records;
    for (const std::string& text : cases()) records.push_back(std::make_shared<const std::string>(text));
    const std::vector<EventList> lists = {EventList(), EventList(std::vector<EventList::Record>()), EventList({records[1]}), EventList(records)};
    for (const EventList& list : lists) {
        SCOPED_TRACE(list.text());
        const SharedText text(std::make_shared<const EventList>(list));
        EXPECT_EQ(text.size(), list.text().size());
        const std::shared_ptr<const std::string> escaped = text.jsonString();
        EXPECT_EQ(*escaped, nlohmann::json(jsontext::validUtf8(list.text())).dump());
        if (escaped->size() > 64) {
            EXPECT_EQ(escaped->capacity(), escaped->size());
        }
        const SharedText copy = text;
        EXPECT_EQ(copy.jsonString(), escaped);
        EXPECT_EQ(copy.str(), list.text());
    }
}

}  // namespace
