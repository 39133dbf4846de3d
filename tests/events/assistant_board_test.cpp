// The advice board's stored state: marking items solved and a damaged entry.
#include "analysis/assistant.h"

#include <gtest/gtest.h>

#include "app/cacheservice.h"
#include "app/temp_stage.h"

namespace {

// Builds a fresh Assistant whose first callback keeps the last text it receives, loads the stored
// board once, and returns that text, or an empty string if nothing was published.
std::string publishOnce() {
    std::string published;
    Assistant assistant([&](const std::string& t) { published = t; }, [](const std::string&) {});
    assistant.doLoadBoardItems();
    return published;
}

TEST(AssistantBoard, SolvedItemIsNotPublishedAfterARestart) {
    talvoro_test::TempStage stage;
    CacheService::doCacheWrite("assistant-board-items",
                               {R"({"a":{"solved":false,"t":"x"},"b":{"solved":false},"c":7})"});
    {
        int updates = 0;
        // The second callback counts updates; marking items and reflecting must not fire it, as
        // the check below expects zero.
        Assistant assistant([](const std::string&) {}, [&](const std::string&) { ++updates; });
        assistant.doMarkSolved("a");
        // The entry "c" holds a plain number, so there is no object whose solved flag could be
        // set.
        assistant.doMarkSolved("c");        // not an item object: unchanged
        assistant.doMarkSolved("missing");  // unknown: unchanged, still stored
        assistant.doReflect();
        EXPECT_EQ(updates, 0);
    }
    EXPECT_EQ(CacheService::doCacheRead("assistant-board-items"),
              std::vector<std::string>{R"({"a":{"solved":true,"t":"x"},"b":{"solved":false},"c":7})"});
    // After the restart, only the object under "b" is published: "a" is now solved, and "c" is not
    // an object.
    EXPECT_EQ(publishOnce(), R"([{"solved":false}])");
}

TEST(AssistantBoard, DamagedBoardIsKeptAsideAndNotOverwritten) {
    talvoro_test::TempStage stage;
    // This text is well-formed JSON, nested 80 arrays deep, yet it is expected to be handled
    // exactly like the malformed "{oops".
    const std::string deep = "{\"a\":" + std::string(80, '[') + std::string(80, ']') + "}";
    for (const std::string& damaged : {std::string("{oops"), deep}) {
        SCOPED_TRACE(damaged);
        CacheService::doCacheDelete("assistant-board-items-damaged");  // each case a start of its own
        CacheService::doCacheWrite("assistant-board-items", {damaged});
        {
            Assistant assistant([](const std::string&) {}, [](const std::string&) {});
            assistant.doMarkSolved("a");
        }
        EXPECT_EQ(CacheService::doCacheRead("assistant-board-items-damaged"), std::vector<std::string>{damaged});
        // The damaged text is replaced by an empty object, so the later publishOnce load reads
        // "{}" and publishes an empty array.
        EXPECT_EQ(CacheService::doCacheRead("assistant-board-items"), std::vector<std::string>{"{}"});
        EXPECT_EQ(publishOnce(), "[]");
    }
    // One error line per damaged board read (the second read found "{}").
    const std::string log = stage.logText();
    std::size_t lines = 0;
    for (std::size_t at = log.find("[ERR] [assistant] Error loading assistant board"); at != std::string::npos;
         at = log.find("[ERR] [assistant] Error loading assistant board", at + 1))
        ++lines;
    // Two damaged cases give two error lines; the clean reads in publishOnce must add none.
    EXPECT_EQ(lines, 2u) << log;
}

}  // namespace
