// The stored event list beyond the repeat rule: its size bound, what is
// written per event, damaged and oversized stores, and the unseen mark.
#include "analysis/events.h"

#include <gtest/gtest.h>

#include "app/cacheservice.h"
#include "app/clock.h"
#include "app/temp_stage.h"

namespace {

using nlohmann::json;

class EventList : public ::testing::Test {
protected:
    std::size_t logCount(const std::string& text) const {
        const std::string log = stage.logText();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    // A stored list of count hardware events named "p<i>", oldest first.
    static void storeList(std::size_t count) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            text += json{{"timestamp", 1000 + i}, {"type_id", 3}, {"hw_type", "Cpu"}, {"hw_name", "cpu"},
                         {"info", {{"name", "p" + std::to_string(i)}, {"level", 3}}}}
                        .dump();
        }
        CacheService::doCacheWrite("events", {text + "]"});
    }

    talvoro_test::TempStage stage;
    clockseam::FakeClock clock{1700000000500LL};
    std::vector<std::string> reported;
    NewEventCallback collect = [this](const std::string& record) { reported.push_back(record); };
};

TEST_F(EventList, RecordTextAndStoreFollowEveryEvent) {
    EventManager events(collect);
    EXPECT_EQ(events.getEventListText(), "null");
    events.doGenerateEvent(4, "Disk \xff", "Storage", json{{"name", "Media Errors"}, {"level", 4}});
    ASSERT_EQ(reported.size(), 1u);
    // Keys in order, the clock's whole seconds, invalid UTF-8 from a device replaced.
    EXPECT_EQ(reported[0], "{\"hw_name\":\"Disk \xef\xbf\xbd\",\"hw_type\":\"Storage\",\"info\":{\"level\":4,"
                           "\"name\":\"Media Errors\"},\"timestamp\":1700000000,\"type_id\":4}");
    clock.advanceMs(2000);
    events.doGenerateEvent(0, "", "smartd", json{{"name", "x"}, {"type", "smartd"}});
    const std::string text = events.getEventListText();
    EXPECT_EQ(text, events.getEventList().dump());
    EXPECT_EQ(CacheService::doCacheRead("events"), std::vector<std::string>{text});
    EXPECT_EQ(events.getEventList()[1]["timestamp"], 1700000002);
}

TEST_F(EventList, KeepsTheNewestRecordsAndLogsOnceWhenDroppingStarts) {
    storeList(EventManager::MaxEvents);
    EventManager events(collect);
    EXPECT_EQ(events.getEventList().size(), EventManager::MaxEvents);

    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "p0"}, {"level", 3}});  // still a repeat
    EXPECT_TRUE(reported.empty());
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "new1"}, {"level", 3}});
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "new2"}, {"level", 3}});
    ASSERT_EQ(reported.size(), 2u);

    const json list = events.getEventList();
    ASSERT_EQ(list.size(), EventManager::MaxEvents);
    EXPECT_EQ(list.front()["info"]["name"], "p2");  // p0 and p1 dropped
    EXPECT_EQ(list.back()["info"]["name"], "new2");
    EXPECT_EQ(CacheService::doCacheRead("events"), std::vector<std::string>{list.dump()});
    EXPECT_EQ(logCount("Event list is full"), 1u) << stage.logText();

    // A dropped record no longer blocks its repeat; a kept one still does.
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "p0"}, {"level", 3}});
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "p5"}, {"level", 3}});
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(logCount("Event list is full"), 1u);
}

TEST_F(EventList, OversizedStoreIsCutToTheNewestOnLoad) {
    storeList(EventManager::MaxEvents + 7);
    EventManager events(collect);
    const json list = events.getEventList();
    ASSERT_EQ(list.size(), EventManager::MaxEvents);
    EXPECT_EQ(list.front()["info"]["name"], "p7");
    EXPECT_EQ(logCount("records; keeping the newest 10000"), 1u) << stage.logText();
}

TEST_F(EventList, DamagedStoresStartEmptyAndAreKeptAside) {
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string deepRecord = "[{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}]";
    for (const std::string& damaged : {deep, deepRecord, std::string("\"text\""), std::string("[1,"),
                                       std::string("[{\"a\":1},{\"b\"}]"), std::string("[{\"a\":1},\"x\\]")}) {
        SCOPED_TRACE(damaged);
        CacheService::doCacheWrite("events", {damaged});
        EventManager events(collect);
        EXPECT_TRUE(events.getEventList().is_null());
        EXPECT_EQ(CacheService::doCacheRead("events-damaged"), std::vector<std::string>{damaged});
    }
    // Records of an odd shape in a good list are kept and compared as far as they can be.
    CacheService::doCacheWrite("events", {R"([5,{"hw_type":"Cpu"},{"hw_type":"Cpu","info":{"name":"a","level":2.0}}])"});
    EventManager events(collect);
    events.doGenerateEvent(2, "cpu", "Cpu", json{{"name", "a"}, {"level", 2}});
    EXPECT_TRUE(reported.empty());
    events.doGenerateEvent(0, "cpu", "Cpu", json{{"name", "b"}});
    EXPECT_EQ(events.getEventList().size(), 4u);
    EXPECT_EQ(events.getEventList()[0], 5);
}

TEST_F(EventList, EmptyArrayStoreIsAListNotNull) {
    CacheService::doCacheWrite("events", {"[]"});
    EventManager events(collect);
    EXPECT_EQ(events.getEventListText(), "[]");
    EXPECT_EQ(events.getEventList(), json::array());
}

TEST_F(EventList, SeenMarkRoundTrip) {
    EXPECT_FALSE(EventManager::isUnseenEvents());
    EventManager::doUnseeEvents();
    EXPECT_TRUE(EventManager::isUnseenEvents());
    EventManager::doSeeAllEvents();
    EXPECT_FALSE(EventManager::isUnseenEvents());
    EXPECT_EQ(CacheService::doCacheRead("events-seen"), std::vector<std::string>{"1"});
    // Raising events does not touch the mark.
    EventManager events(collect);
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "x"}, {"level", 3}});
    EXPECT_EQ(CacheService::doCacheRead("events-seen"), std::vector<std::string>{"1"});
}

}  // namespace
