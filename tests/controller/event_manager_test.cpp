// The stored event list: repeats refused, every stored event saved before it is
// reported, a damaged store survived without being destroyed.
#include "analysis/events.h"

#include <gtest/gtest.h>

#include "app/cacheservice.h"
#include "app/temp_stage.h"

namespace {

using nlohmann::json;

// Each test gets its own TempStage, whose log text is searched for the load error.
class EventManagerTest : public ::testing::Test {
protected:
    talvoro_test::TempStage stage;
    std::vector<std::string> reported;
    // Every reported record is appended as text, so reported.size() counts the events stored so
    // far, and stored entries can be compared with what was reported.
    NewEventCallback collect = [this](const std::string& record) { reported.push_back(record); };
};

TEST_F(EventManagerTest, EmptyStoreGivesNullListAndFirstEventMakesAnArray) {
    EventManager events(collect);
    // With nothing stored, the list is JSON null rather than an empty array, so its dump is
    // "null".
    EXPECT_EQ(events.getEventList().dump(), "null");
    events.doGenerateEvent(3, "cpu0", "Cpu", json{{"name", "Temp"}, {"level", 3}});
    ASSERT_EQ(reported.size(), 1u);
    const json list = events.getEventList();
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    // The stored entry dumps to exactly the reported string, so the reported text is the record as
    // stored.
    EXPECT_EQ(list[0].dump(), reported[0]);
    // The "events" cache entry holds a single string, the whole list dumped as one array.
    EXPECT_EQ(CacheService::doCacheRead("events"), std::vector<std::string>{list.dump()});
    const json record = json::parse(reported[0]);
    EXPECT_EQ(record["hw_name"], "cpu0");
    EXPECT_EQ(record["hw_type"], "Cpu");
    EXPECT_EQ(record["type_id"], 3);
    // Only the timestamp's type is checked, since its value depends on the clock.
    EXPECT_TRUE(record["timestamp"].is_number_integer());
}

TEST_F(EventManagerTest, RepeatRules) {
    struct Step {
        int level;
        const char* hwName;
        const char* hwType;
        json info;
        // Whether the step should add one report; the loop compares the running count after every
        // step.
        bool stored;
    } steps[] = {
        {3, "sda", "Storage", json{{"name", "Reallocated"}, {"level", 3}}, true},
        {3, "sda", "Storage", json{{"name", "Reallocated"}, {"level", 3}}, false},  // same reading, same level
        {3, "sdb", "Storage", json{{"name", "Reallocated"}, {"level", 3}}, false},  // device name takes no part
        {4, "sda", "Storage", json{{"name", "Reallocated"}, {"level", 4}}, true},   // another level
        {3, "gpu", "Gpu", json{{"name", "Reallocated"}, {"level", 3}}, true},       // another type
        {0, "", "Kernel", json{{"name", "oops"}, {"type", "x"}}, true},            // system events always stored
        {0, "", "Kernel", json{{"name", "oops"}, {"type", "x"}}, true},
        {0, "", "Kernel", json{{"name", "oops"}}, false},  // stored record without level counts as 0
    };
    EventManager events(collect);
    std::size_t expected = 0;
    // The rows marked true add up to five stored events, and that is the count checked after the
    // reload.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.info.dump() + " " + s.hwName);
        events.doGenerateEvent(s.level, s.hwName, s.hwType, s.info);
        if (s.stored) ++expected;
        EXPECT_EQ(reported.size(), expected);
    }
    // The loaded list still blocks repeats after a restart.
    EventManager reloaded(collect);
    // A new manager loads the saved list, so this repeat of the first step is still refused: no
    // report is added, and the list holds the same five entries.
    reloaded.doGenerateEvent(3, "sda", "Storage", json{{"name", "Reallocated"}, {"level", 3}});
    EXPECT_EQ(reported.size(), expected);
    EXPECT_EQ(reloaded.getEventList().size(), expected);
}

TEST_F(EventManagerTest, DamagedStoreStartsEmptyAndIsKeptAside) {
    // Three kinds of damage: text that does not parse, valid JSON that is an object rather than an
    // array, and a bare number.
    for (const char* damaged : {"{not json", "{\"an\":\"object\"}", "42"}) {
        SCOPED_TRACE(damaged);
        // Deleting the kept-aside copy first stops an earlier case's text from satisfying this
        // case's check.
        CacheService::doCacheDelete("events-damaged");  // each case a start of its own
        CacheService::doCacheWrite("events", {damaged});
        reported.clear();
        EventManager events(collect);
        EXPECT_TRUE(events.getEventList().is_null());
        // The damaged text is copied unchanged to "events-damaged" while the list itself starts
        // out null.
        EXPECT_EQ(CacheService::doCacheRead("events-damaged"), std::vector<std::string>{damaged});
        // Storing still works after a damaged start, and the first event is reported.
        events.doGenerateEvent(2, "cpu0", "Cpu", json{{"name", "Load"}, {"level", 2}});
        EXPECT_EQ(reported.size(), 1u);
        EXPECT_NE(stage.logText().find("Error loading events"), std::string::npos);
    }
}

TEST_F(EventManagerTest, UnseenFlagTable) {
    EXPECT_FALSE(EventManager::isUnseenEvents());
    // With no "events-seen" entry there are no unseen events; "0" marks events as unseen and "1"
    // as seen.
    CacheService::doCacheWrite("events-seen", {"0"});
    EXPECT_TRUE(EventManager::isUnseenEvents());
    CacheService::doCacheWrite("events-seen", {"1"});
    EXPECT_FALSE(EventManager::isUnseenEvents());
}

}  // namespace
