// The stored event list beyond the repeat rule: its size bound, what is
// written per event, damaged and oversized stores, and the unseen mark.
#include "analysis/events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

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

    // The events of every record of "events", oldest first.
    static json storedEvents() {
        json all = json::array();
        for (const std::string& record : CacheService::doCacheRead("events"))
            for (json& event : json::parse(record)) all.push_back(std::move(event));
        return all;
    }
    // The newest n of them: what a restart loads as the list.
    static json newestStored(std::size_t n) {
        const json all = storedEvents();
        json newest = json::array();
        for (std::size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) newest.push_back(all[i]);
        return newest;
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
    // One record per stored batch.
    EXPECT_EQ(CacheService::doCacheRead("events").size(), 2u);
    EXPECT_EQ(storedEvents().dump(), text);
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
    EXPECT_EQ(newestStored(list.size()), list);
    EXPECT_EQ(logCount("Event list is full"), 1u) << stage.logText();

    // A dropped record no longer blocks its repeat; a kept one still does.
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "p0"}, {"level", 3}});
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "p5"}, {"level", 3}});
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(logCount("Event list is full"), 1u);
}

TEST_F(EventList, OversizedStoreIsCutToTheNewestOnLoad) {
    storeList(EventManager::MaxEvents + 7);
    const std::string before = talvoro_test::slurp(CacheService::getCacheEntryPath("events"));
    EventManager events(collect);
    const json list = events.getEventList();
    ASSERT_EQ(list.size(), EventManager::MaxEvents);
    EXPECT_EQ(list.front()["info"]["name"], "p7");
    // Loading writes nothing: the older events go at the next compaction.
    EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath("events")), before);
}

TEST_F(EventList, DamagedStoresStartEmptyAndAreKeptAside) {
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    const std::string deepRecord = "[{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}]";
    for (const std::string& damaged : {deep, deepRecord, std::string("\"text\""), std::string("[1,"),
                                       std::string("[{\"a\":1},{\"b\"}]"), std::string("[{\"a\":1},\"x\\]")}) {
        SCOPED_TRACE(damaged);
        CacheService::doCacheDelete("events-damaged");  // each case a start of its own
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

namespace {

using nlohmann::json;

// Bytes this process has handed to write() so far (/proc/self/io "wchar").
long long writtenBytes() {
    const std::string io = talvoro_test::slurp("/proc/self/io");
    const std::size_t at = io.find("wchar:");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 6));
}

json journalInfo(const std::string& name, const std::string& entryTime) {
    json info{{"type", "1"}, {"value", 0}, {"name", name}, {"group", ""}};
    if (!entryTime.empty()) info["entry_time"] = entryTime;
    return info;
}

class EventBatch : public EventList {
protected:
    std::string entryPath() const { return CacheService::getCacheEntryPath("events"); }
    std::vector<std::string> onDisk() const { return CacheService::doCacheRead("events"); }
};

TEST_F(EventBatch, FiftyEventsIntoAFullListAreWrittenOnceBeforeAnyoneHears) {
    storeList(EventManager::MaxEvents);
    bool diskHeldAllWhenAnnounced = false;
    EventManager events([&](const std::string& record) {
        if (reported.empty()) {
            const std::vector<std::string> disk = onDisk();
            diskHeldAllWhenAnnounced = disk.size() == 2 && disk[1].find("journal-49") != std::string::npos;
        }
        reported.push_back(record);
    });
    const std::string before = onDisk().at(0);
    const long long written = writtenBytes();
    const bool stored = events.doStoreBatch([&] {
        for (int i = 0; i < 50; ++i) {
            events.doGenerateEvent(0, "", "smartd", journalInfo("journal-" + std::to_string(i), std::to_string(i)));
            // Nothing is written or announced while the batch runs.
            if (i % 10 == 0) {
                EXPECT_EQ(onDisk(), std::vector<std::string>{before});
                EXPECT_TRUE(reported.empty());
            }
        }
    });
    const long long writtenNow = writtenBytes() - written;
    EXPECT_TRUE(stored);
    EXPECT_TRUE(diskHeldAllWhenAnnounced);
    ASSERT_EQ(reported.size(), 50u);
    EXPECT_NE(reported[49].find("journal-49"), std::string::npos);

    const std::string text = events.getEventListText();
    const json list = json::parse(text);
    EXPECT_EQ(newestStored(list.size()), list);
    ASSERT_EQ(list.size(), EventManager::MaxEvents);
    EXPECT_EQ(list.front()["info"]["name"], "p50");
    EXPECT_EQ(list.back()["info"]["name"], "journal-49");
    // One appended record of the 50 (plus a log line), not the whole list.
    long long own = 0;
    for (const std::string& record : reported) own += static_cast<long long>(record.size()) + 1;
    EXPECT_GE(writtenNow, own);
    EXPECT_LT(writtenNow, own + 512);
    EXPECT_EQ(logCount("Event list is full"), 1u) << stage.logText();
}

TEST_F(EventBatch, ListIsBoundedInBytesOnStoreAndOnLoad) {
    const std::string big(40000, 'x');  // ~40 KB a record: the byte bound is reached long before the count
    const auto nameAt = [](const std::string& text, std::size_t from) {
        const std::size_t at = text.find("\"name\":\"", from) + 8;
        return text.substr(at, text.find('"', at) - at);
    };
    {
        EventManager events(collect);
        events.doStoreBatch([&] {
            for (int i = 0; i < 230; ++i)
                events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "n" + std::to_string(i)}, {"level", 3}, {"v", big}});
        });
        const std::string text = events.getEventListText();
        EXPECT_LE(text.size(), EventManager::MaxListBytes);
        EXPECT_GT(text.size(), EventManager::MaxListBytes - 45000);
        // The newest ones, without a gap: "n<k>" up to "n229".
        const std::size_t first = std::stoul(nameAt(text, 0).substr(1));
        EXPECT_EQ(nameAt(text, text.rfind("{\"hw_name\"")), "n229");
        EXPECT_EQ(reported.size(), 230u - first);  // those dropped before they were ever stored are not announced
        EXPECT_EQ(onDisk(), std::vector<std::string>{text});
        EXPECT_EQ(logCount("Event list is full"), 1u) << stage.logText();
    }
    // A stored list beyond the bound (written by an older version) is cut on load.
    std::string stored = "[";
    for (int i = 0; i < 260; ++i) {
        if (i) stored += ',';
        stored += json{{"timestamp", 1}, {"type_id", 3}, {"hw_type", "Cpu"}, {"hw_name", "cpu"},
                       {"info", {{"name", "old" + std::to_string(i)}, {"level", 3}, {"v", big}}}}
                      .dump();
    }
    CacheService::doCacheWrite("events", {stored + "]"});
    EventManager loaded(collect);
    const std::string text = loaded.getEventListText();
    EXPECT_LE(text.size(), EventManager::MaxListBytes);
    EXPECT_NE(nameAt(text, 0), "old0");
    EXPECT_EQ(nameAt(text, text.rfind("{\"hw_name\"")), "old259");
}

TEST_F(EventBatch, JournalEntryReadAgainIsStoredOnceAcrossRestarts) {
    {
        EventManager events(collect);
        events.doStoreBatch([&] {
            events.doGenerateEvent(0, "", "smartd", journalInfo("6100", "1765000000000001"));
            events.doGenerateEvent(0, "", "smartd", journalInfo("6100", "1765000000000001"));  // same entry
            events.doGenerateEvent(0, "", "smartd", journalInfo("6100", "1765000000000002"));  // logged again later
            events.doGenerateEvent(0, "", "smartd", journalInfo("6100", ""));  // no time: always stored
            events.doGenerateEvent(0, "", "smartd", journalInfo("6100", ""));
        });
        EXPECT_EQ(events.getEventList().size(), 4u);
    }
    EventManager restarted(collect);
    restarted.doGenerateEvent(0, "", "smartd", journalInfo("6100", "1765000000000001"));
    restarted.doGenerateEvent(0, "", "kernel", journalInfo("6100", "1765000000000001"));  // another source
    const json list = restarted.getEventList();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]["hw_type"], "kernel");
    EXPECT_EQ(reported.size(), 5u);
}

// Two entries matching the same pattern in the same microsecond (a kernel
// error printed over several lines) are two events; either read again is
// refused, across a restart too.
TEST_F(EventBatch, EntriesOfOneNameInTheSameMicrosecondAreEachStored) {
    const auto line = [](const std::string& message) {
        json info = journalInfo("492f4f206572726f72", "1765000000000001");
        info["full_message"] = message;
        return info;
    };
    {
        EventManager events(collect);
        events.doStoreBatch([&] {
            events.doGenerateEvent(0, "", "kernel", line("sector 100"));
            events.doGenerateEvent(0, "", "kernel", line("sector 200"));
            events.doGenerateEvent(0, "", "kernel", line("sector 100"));  // the first read again
        });
        EXPECT_EQ(events.getEventList().size(), 2u);
    }
    EventManager restarted(collect);
    restarted.doGenerateEvent(0, "", "kernel", line("sector 200"));
    restarted.doGenerateEvent(0, "", "kernel", line("sector 300"));
    const json list = restarted.getEventList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]["info"]["full_message"], "sector 300");
}

TEST_F(EventBatch, FailedWriteKeepsTheEventsUnannouncedUntilTheyAreStored) {
    EventManager events(collect);
    events.doGenerateEvent(3, "cpu", "Cpu", json{{"name", "before"}, {"level", 3}});
    ASSERT_EQ(reported.size(), 1u);
    // A folder in the entry's place: every replacement of it fails.
    std::filesystem::remove(entryPath());
    std::filesystem::create_directories(entryPath() + "/x");
    EXPECT_FALSE(events.doStoreBatch([&] {
        events.doGenerateEvent(0, "", "smartd", journalInfo("a", "1"));
        events.doGenerateEvent(0, "", "smartd", journalInfo("b", "2"));
    }));
    EXPECT_FALSE(events.doStoreBatch([&] {
        events.doGenerateEvent(0, "", "smartd", journalInfo("a", "1"));  // read again: held already
        events.doGenerateEvent(0, "", "smartd", journalInfo("c", "3"));
    }));
    EXPECT_FALSE(events.doStoreBatch([] {}));
    EXPECT_EQ(reported.size(), 1u);                 // nobody heard of them
    EXPECT_EQ(events.getEventList().size(), 4u);    // but they are kept
    EXPECT_EQ(logCount("Error storing events"), 1u) << stage.logText();

    std::filesystem::remove_all(entryPath());
    EXPECT_FALSE(events.doStoreBatch([] {}));  // an empty batch does not retry at once
    clock.advanceMs(EventManager::RetryMs);
    EXPECT_TRUE(events.doStoreBatch([] {}));  // but a while later, and writes what is held
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_NE(reported[1].find("\"name\":\"a\""), std::string::npos);
    EXPECT_NE(reported[3].find("\"name\":\"c\""), std::string::npos);
    EXPECT_EQ(onDisk(), std::vector<std::string>{events.getEventListText()});
    EXPECT_EQ(logCount("Events stored again"), 1u);
    EXPECT_TRUE(events.doStoreBatch([] {}));
    EXPECT_EQ(reported.size(), 4u);
}

TEST_F(EventBatch, EventsRaisedBeforeAFailureInTheBatchAreStillStored) {
    EventManager events(collect);
    EXPECT_THROW(events.doStoreBatch([&] {
        events.doGenerateEvent(0, "", "smartd", journalInfo("a", "1"));
        throw std::runtime_error("analysis failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(onDisk(), std::vector<std::string>{events.getEventListText()});
    // Outside a batch every event is its own batch again.
    events.doGenerateEvent(0, "", "smartd", journalInfo("b", "2"));
    EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
