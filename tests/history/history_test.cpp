// The per-minute and per-hour history: folding, closing, start-up pruning,
// damaged stored documents and the history query.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::cycle;
using talvoro_test::HistoryTest;
using talvoro_test::utcMs;

const json& cpuLoad(const json& record, const std::string& name) { return record["metrics"]["CPU"]["Load"][name]; }

TEST_F(HistoryTest, MinuteIsTheMeanOfItsCyclesAndTheHourTheMeanOfItsMinutes) {
    GlobalHistory history;  // 14:07
    // Four cycles of 14:07 with 1, 2, 3, 6; the fourth one sees 14:08 and closes.
    EXPECT_EQ(cycle(history, {{"CPU Total", 1}}), "");
    EXPECT_EQ(cycle(history, {{"CPU Total", 2}}), "");
    EXPECT_EQ(cycle(history, {{"CPU Total", 3}}), "");
    clock.advanceMs(60000);
    const std::string closed = cycle(history, {{"CPU Total", 6}});
    ASSERT_FALSE(closed.empty());

    const auto day = entry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(json::parse(closed), day[0]);
    EXPECT_EQ(day[0]["time"], "14:07");
    EXPECT_EQ(day[0]["date"], "12.12.26");
    const json& p = cpuLoad(day[0], "CPU Total");
    EXPECT_EQ(p, json::parse(R"({"deviation_max":0.5,"level_max":1,"value":3.0,"value_max":6.0,"value_min":1.0})"));

    // Minutes 14:08, 14:09 and 14:10 are each closed by a single cycle.
    for (float v : {1.0f, 2.0f, 6.0f}) {
        clock.advanceMs(60000);
        ASSERT_FALSE(cycle(history, {{"CPU Total", v}}).empty());
    }
    EXPECT_TRUE(entry("global-history-month").empty());
    clock.setWallMs(utcMs(2026, 12, 12, 15, 0, 1));
    ASSERT_FALSE(cycle(history, {{"CPU Total", 50}}).empty());

    const auto month = entry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(month[0]["time"], "14");
    EXPECT_EQ(month[0]["date"], "12.12.26");
    // Minutes 3, 1, 2, 6 and the last minute of the hour, 14:11, holding 50.
    const json& hour = cpuLoad(month[0], "CPU Total");
    EXPECT_FLOAT_EQ(hour["value"].get<float>(), (3 + 1 + 2 + 6 + 50) / 5.0f);
    EXPECT_EQ(hour["value_min"], 1.0);
    EXPECT_EQ(hour["value_max"], 50.0);
    EXPECT_EQ(entry("global-history-12.12.26").size(), 5u);
}

TEST_F(HistoryTest, HourOfMinutesOneTwoThreeSixHasValueThree) {
    clock.setWallMs(utcMs(2026, 12, 12, 14, 0, 0));
    GlobalHistory history;
    for (float v : {1.0f, 2.0f, 3.0f}) {
        cycle(history, {{"CPU Total", v}});  // same minute: folded
        clock.advanceMs(60000);
        history.doUpdateTimeRange();  // a cycle without readings sees the new minute and closes
    }
    cycle(history, {{"CPU Total", 6}});
    clock.setWallMs(utcMs(2026, 12, 12, 15, 0, 0));
    history.doUpdateTimeRange();
    const auto month = entry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(cpuLoad(month[0], "CPU Total")["value"], 3.0);
}

TEST_F(HistoryTest, SingleCycleMinuteKeepsTheReadingInSinglePrecision) {
    GlobalHistory history;
    clock.advanceMs(60000);
    const std::string closed = cycle(history, {{"CPU Total", 0.3f}});
    EXPECT_NE(closed.find("\"value\":0.30000001192092896"), std::string::npos) << closed;
    clock.setWallMs(utcMs(2026, 12, 12, 15, 0, 0));
    history.doUpdateTimeRange();
    // The hour of one minute holds that minute's own figures.
    EXPECT_EQ(entry("global-history-month").at(0)["metrics"], json::parse(closed)["metrics"]);
}

TEST_F(HistoryTest, MinuteWithoutReadingsLeavesNoRecord) {
    GlobalHistory history;
    clock.advanceMs(60000);
    EXPECT_EQ(cycle(history, {}), "");  // tracked-app fold ran too, reading the empty minute
    clock.advanceMs(60000);
    EXPECT_FALSE(cycle(history, {{"CPU Total", 4}}).empty());
    clock.advanceMs(60000);
    EXPECT_EQ(cycle(history, {}), "");
    const auto day = entry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0]["time"], "14:08");
    EXPECT_EQ(entry("global-history-index").at(0), json::parse(R"({"day":{"12.12.26":"1"}})"));
}

TEST_F(HistoryTest, ConsecutiveMinuteChangesAppendOneRecordEach) {
    GlobalHistory history;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cycle(history, {{"CPU Total", 1}}), "");
        clock.advanceMs(60000);
        EXPECT_FALSE(cycle(history, {{"CPU Total", 1}}).empty());
    }
    EXPECT_EQ(entry("global-history-12.12.26").size(), 3u);
}

TEST_F(HistoryTest, InvalidUtf8NamesAreRepairedBeforeTheyAreStored) {
    GlobalHistory history;
    history.doAttachParameterInfo("Disk \xff", "Temp\xc3", "Sensor \x80", 40, 0, 0);
    clock.advanceMs(60000);
    std::string closed;
    ASSERT_NO_THROW(closed = history.doUpdateTimeRange());
    const json record = json::parse(closed);
    EXPECT_EQ(record["metrics"]["Disk \xef\xbf\xbd"]["Temp\xef\xbf\xbd"]["Sensor \xef\xbf\xbd"]["value"], 40.0);
    EXPECT_EQ(entry("global-history-12.12.26").size(), 1u);
}

struct PruneCase {
    const char* label;
    std::int64_t now;
    std::vector<std::string> kept;
    std::vector<std::string> removed;
};

class HistoryPruneTest : public HistoryTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(HistoryPruneTest, StartKeepsTodayAndTheTwoDaysBefore) {
    const PruneCase& c = GetParam();
    json index = {{"day", json::object()}};
    for (const auto& list : {c.kept, c.removed})
        for (const std::string& date : list) {
            index["day"][date] = "1";
            CacheService::doCacheWrite("global-history-" + date, {R"({"date":")" + date + R"(","time":"10:00"})"});
        }
    CacheService::doCacheWrite("global-history-index", {index.dump()});
    // Not indexed (the index could not be written): found in the folder's listing.
    CacheService::doCacheWrite("global-history-01.01.20", {"{}"});
    // Entries that are no day entry stay, whatever their name, and so does the
    // damaged copy of a kept day; the copies of expired days go with them (a
    // folder with its files too), whether the day entry is still there or not.
    const std::vector<std::string> others = {"global-history-apps", "global-history-1.1.20", "events",
                                             "global-history-" + c.kept[0] + "-damaged"};
    for (const std::string& other : others) CacheService::doCacheWrite(other, {"{}"});
    const std::vector<std::string> expiredCopies = {"global-history-01.01.20-damaged", "global-history-01.01.19-damaged",
                                                    "global-history-" + c.removed[0] + "-damaged"};
    for (const std::string& copy : expiredCopies) CacheService::doCacheWrite(copy, {"{}"});
    const std::string folderCopy = CacheService::getCacheEntryPath("global-history-" + c.removed[1] + "-damaged");
    std::filesystem::create_directories(folderCopy + "/inner");
    talvoro_test::spit(folderCopy + "/inner/file", "x");

    clock.setWallMs(c.now);
    GlobalHistory history;

    json expected = {{"day", json::object()}};
    for (const std::string& date : c.kept) {
        expected["day"][date] = "1";
        EXPECT_EQ(CacheService::doCacheRead("global-history-" + date).size(), 1u) << date;
    }
    for (const std::string& date : c.removed) EXPECT_TRUE(CacheService::doCacheRead("global-history-" + date).empty());
    EXPECT_EQ(entry("global-history-index").at(0), expected);
    EXPECT_TRUE(CacheService::doCacheRead("global-history-01.01.20").empty());
    for (const std::string& other : others) EXPECT_EQ(CacheService::doCacheRead(other).size(), 1u) << other;
    for (const std::string& copy : expiredCopies)
        EXPECT_FALSE(std::filesystem::exists(CacheService::getCacheEntryPath(copy))) << copy;
    EXPECT_FALSE(std::filesystem::exists(folderCopy));
    EXPECT_EQ(logCount("(a folder of 2 files and folders)"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, HistoryPruneTest,
    ::testing::Values(PruneCase{"FirstOfMarch", utcMs(2027, 3, 1, 0, 30), {"01.03.27", "28.02.27", "27.02.27"},
                                {"26.02.27", "01.03.26", "28.02.26"}},
                      // A day after today (the clock was set forward, then back) waits for its day to pass.
                      PruneCase{"NewYear", utcMs(2027, 1, 1, 23, 59), {"01.01.27", "31.12.26", "30.12.26", "31.12.27"},
                                {"29.12.26", "01.01.26"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The month entry keeps the hour records of the last 31 calendar days, today
// included, in their stored order; the rest is dropped at start.
TEST_F(HistoryTest, StartKeepsTheLast31DaysOfHourRecords) {
    const auto hour = [](const std::string& date, const std::string& time) {
        return R"({"date":")" + date + R"(","metrics":{"CPU":{"Load":{"CPU Total":{"value":1.0}}}},"time":")" + time +
               R"("})";
    };
    const std::vector<std::pair<std::string, bool>> records = {
        {hour("29.01.27", "23"), false},  // 31 days back
        {hour("30.01.27", "00"), true},   // 30 days back
        {hour("01.03.26", "10"), false},  // the same day a year ago
        {hour("28.02.27", "12"), true},
        {R"({"metrics":{},"time":"11"})", false},  // no date: damaged
        {R"({"date":"01.03.27","ti)", false},      // cut text, no time: damaged
        {hour("01.03.27", "00"), true},   // today
        {hour("02.03.27", "00"), true},   // ahead of today: kept until its day has passed
    };
    std::vector<std::string> all, kept;
    for (const auto& [text, keep] : records) {
        all.push_back(text);
        if (keep) kept.push_back(text);
    }
    CacheService::doCacheWrite("global-history-month", all);
    clock.setWallMs(utcMs(2027, 3, 1, 0, 30));
    { GlobalHistory history; }
    EXPECT_EQ(CacheService::doCacheRead("global-history-month"), kept);
    EXPECT_EQ(logCount("Dropped 2 hour records outside the last 31 days from global-history-month"), 1u);
    // The records that cannot be read are damage: kept in the copy, with why.
    EXPECT_EQ(CacheService::doCacheRead("global-history-month-damaged"), all);
    EXPECT_EQ(logCount("(2 unreadable record(s): no readable date and hour) rewritten with the 4 records"), 1u);

    // Nothing more to drop the next time; the month query sees the kept hours.
    { GlobalHistory history; }
    EXPECT_EQ(CacheService::doCacheRead("global-history-month"), kept);
    EXPECT_EQ(logCount("Dropped"), 1u);
    const json answer = json::parse(GlobalHistory::getGlobalHistoryData(
        R"({"date":"month","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})"));
    EXPECT_EQ(answer.size(), 4u);
    EXPECT_TRUE(answer.contains("30.01.27 00"));
}

TEST_F(HistoryTest, DamagedStoredDocumentsAreKeptAsideAndStartIsEmpty) {
    const struct {
        const char* entry;
        const char* text;
    } cases[] = {{"global-history-index", "{\"day\":{\"12.12"}, {"global-history-apps", "[1,2"},
                 {"global-history-apps", R"({"/usr/bin/a": 7})"}, {"global-history-index", "[]"},
                 {"global-history-index", R"({"day":[1]})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.text);
        // Each case a start of its own (a copy made in this run is not replaced in it).
        for (const char* name : {"global-history-index", "global-history-apps", "global-history-index-damaged",
                                 "global-history-apps-damaged"})
            CacheService::doCacheDelete(name);
        CacheService::doCacheWrite(c.entry, {c.text});
        const std::size_t before = logCount("[ERR] [cache] Damaged cache entry " + std::string(c.entry) + " ");

        std::unique_ptr<GlobalHistory> history;
        ASSERT_NO_THROW(history = std::make_unique<GlobalHistory>());
        EXPECT_EQ(logCount("[ERR] [cache] Damaged cache entry " + std::string(c.entry) + " "), before + 1);
        EXPECT_EQ(CacheService::doCacheRead(std::string(c.entry) + "-damaged"), std::vector<std::string>{c.text});
        EXPECT_TRUE(history->getApplicationList().empty());
        EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");

        // The history goes on: the next minute writes a fresh index and document.
        cycle(*history, {{"CPU Total", 1}});
        clock.advanceMs(60000);
        history->doUpdateTimeRange();
        EXPECT_EQ(entry("global-history-index").at(0), json::parse(R"({"day":{"12.12.26":"1"}})"));
        EXPECT_EQ(CacheService::doCacheRead("global-history-apps"), std::vector<std::string>{"null"});
    }
}

TEST_F(HistoryTest, QueryAnswersOneParameterPerStoredRecord) {
    GlobalHistory history;
    history.doAttachParameterInfo("CPU", "Load", "CPU Total", 5, 0, 0);
    history.doAttachParameterInfo("CPU", "Load", "CPU Core #1", 7, 0, 0);
    clock.advanceMs(60000);
    history.doUpdateTimeRange();  // 14:07
    history.doAttachParameterInfo("CPU", "Load", "CPU Total", 9, 0.25f, 2);
    clock.advanceMs(60000);
    history.doUpdateTimeRange();  // 14:08
    // A record of the old faulty form and a cut one are passed over.
    CacheService::doCacheWriteA("global-history-12.12.26", {R"({"metrics":null})", R"({"date":"12.12.26","ti)"});

    const auto query = [](const std::string& date, const std::string& name) {
        return json::parse(GlobalHistory::getGlobalHistoryData(
            json({{"date", date}, {"hwname", "CPU"}, {"pgroup", "Load"}, {"pname", name}}).dump()));
    };
    EXPECT_EQ(query("12.12.26", "CPU Total"),
              json::parse(R"({"14:07":{"deviation_max":0.0,"level_max":0,"value":5.0,"value_max":5.0,"value_min":5.0},
                              "14:08":{"deviation_max":0.25,"level_max":2,"value":9.0,"value_max":9.0,"value_min":9.0}})"));
    EXPECT_EQ(query("12.12.26", "CPU Core #1"), json::parse(R"({"14:07":{"deviation_max":0.0,"level_max":0,
                                                   "value":7.0,"value_max":7.0,"value_min":7.0},"14:08":null})"));
    EXPECT_EQ(query("12.12.26", "Nothing"), json::parse(R"({"14:07":null,"14:08":null})"));
    EXPECT_EQ(query("11.12.26", "CPU Total"), json::object());

    // Bad requests and entries that are not days answer the empty object.
    for (const std::string& request :
         {std::string("not json"), std::string("[]"), std::string(R"({"date":"12.12.26","hwname":"CPU"})"),
          std::string(R"({"date":1,"hwname":"CPU","pgroup":"Load","pname":"x"})"),
          json({{"date", "apps"}, {"hwname", ""}, {"pgroup", ""}, {"pname", ""}}).dump(),
          json({{"date", "index"}, {"hwname", ""}, {"pgroup", ""}, {"pname", ""}}).dump()})
        EXPECT_EQ(GlobalHistory::getGlobalHistoryData(request), "{}") << request;
}

TEST_F(HistoryTest, MonthQueryKeysAreDateAndHourInTextOrder) {
    clock.setWallMs(utcMs(2026, 11, 30, 23, 59, 30));
    GlobalHistory history;
    for (std::int64_t at : {utcMs(2026, 12, 1, 0, 0, 5), utcMs(2026, 12, 1, 1, 0, 5), utcMs(2026, 12, 1, 1, 1, 5)}) {
        history.doAttachParameterInfo("CPU", "Load", "CPU Total", 2, 0, 0);
        clock.setWallMs(at);
        history.doUpdateTimeRange();
    }
    // 23:59 closes into 30.11.26 and the hour 23 into the month with that date.
    EXPECT_EQ(entry("global-history-30.11.26").size(), 1u);
    EXPECT_EQ(entry("global-history-01.12.26").size(), 2u);
    const json answer = json::parse(GlobalHistory::getGlobalHistoryData(
        R"({"date":"month","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})"));
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"01.12.26 00", "30.11.26 23"}));
    EXPECT_EQ(answer["01.12.26 00"]["value"], 2.0);
}

}  // namespace

namespace {

using talvoro_test::HistoryTest;

// The answer copies a stored parameter as it is only when it is a compact
// object of numbers; any other form is parsed, and damaged text answers null.
TEST_F(HistoryTest, QueryAnswerIsValidJsonWhateverFormTheRecordsHave) {
    const struct {
        const char* label;
        std::string record;
        const char* key;
        const char* expected;  // JSON text of the answer's member
    } cases[] = {
        {"compact", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"level_max":2,"value":-1e-05}}}},"time":"10:00"})",
         "10:00", R"({"level_max":2,"value":-1e-05})"},
        {"spaced", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{ "value" : 1.5 }}}},"time":"10:01"})",
         "10:01", R"({"value":1.5})"},
        {"text member", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":"x\"y"}}}},"time":"10:02"})",
         "10:02", R"({"value":"x\"y"})"},
        {"leading zero", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":01}}}},"time":"10:03"})",
         "10:03", "null"},
        {"bare point", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":1.}}}},"time":"10:04"})",
         "10:04", "null"},
        {"escaped time", R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":2}}}},"time":"10\u003a05"})",
         "10:05", R"({"value":2})"},
        {"quote in time", R"({"date":"12.12.26","metrics":{},"time":"10\"06"})", "10\"06", "null"},
        {"non-ASCII time", "{\"date\":\"12.12.26\",\"metrics\":{},\"time\":\"10:0\xc3\xa9\"}", "10:0\xc3\xa9", "null"},
    };
    std::vector<std::string> records;
    for (const auto& c : cases) records.push_back(c.record);
    CacheService::doCacheWrite("global-history-12.12.26", records);

    const std::string text = GlobalHistory::getGlobalHistoryData(
        R"({"date":"12.12.26","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})");
    nlohmann::json answer;
    ASSERT_NO_THROW(answer = nlohmann::json::parse(text)) << text;
    EXPECT_EQ(text, answer.dump());  // records the program writes come back in the same form
    EXPECT_EQ(answer.size(), std::size(cases));
    for (const auto& c : cases) EXPECT_EQ(answer[c.key], nlohmann::json::parse(c.expected)) << c.label;
}

}  // namespace

namespace {

using talvoro_test::decodeEntry;

std::vector<std::string> timesOf(const std::vector<json>& records) {
    std::vector<std::string> times;
    for (const json& r : records) times.push_back(r.value("date", "") + " " + r.value("time", ""));
    return times;
}

bool allDifferent(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return std::adjacent_find(items.begin(), items.end()) == items.end();
}


// The wall clock set back an hour: the minutes and the hour it repeats are
// already stored and are not stored again (one log line per kind); the first
// record of each stays the one the query answers. A restart knows them too.
TEST_F(HistoryTest, ClockSetBackNeverStoresATimeTwice) {
    {
        GlobalHistory history;
        for (int i = 0; i < 60; ++i) {  // 14:07 .. 15:06 closed, hour 14 stored
            cycle(history, {{"CPU Total", 1}});
            clock.advanceMs(60000);
        }
        cycle(history, {{"CPU Total", 1}});
        clock.setWallMs(utcMs(2026, 12, 12, 14, 30, 5));  // back by about 37 minutes
        for (int i = 0; i < 40; ++i) {
            cycle(history, {{"CPU Total", 9}});
            clock.advanceMs(60000);
        }
    }
    {
        // Restarted after the clock went back once more.
        clock.setWallMs(utcMs(2026, 12, 12, 14, 20, 5));
        GlobalHistory history;
        for (int i = 0; i < 3; ++i) {
            cycle(history, {{"CPU Total", 9}});
            clock.advanceMs(60000);
        }
    }
    const std::vector<json> day = decodeEntry("global-history-12.12.26");
    EXPECT_TRUE(allDifferent(timesOf(day)));
    EXPECT_EQ(day.size(), 62u) << "14:07-15:06, then only 15:07 and 15:08 are new";
    for (const json& r : day)
        if (r["time"] < "15:07") {
            EXPECT_EQ(r["metrics"]["CPU"]["Load"]["CPU Total"]["value"], 1.0) << r["time"];
        }
    const std::vector<json> month = decodeEntry("global-history-month");
    EXPECT_TRUE(allDifferent(timesOf(month)));
    EXPECT_EQ(month.size(), 2u) << "hours 14 and 15 once each; the repeat of 14 is not stored";
    EXPECT_EQ(logCount("The clock went back: the minute"), 2u) << "once per run";
    EXPECT_EQ(logCount("The clock went back: the hour 12.12.26 14"), 1u);
}

// Months of running: the hours known to be stored stay bounded (those of days
// the month entry no longer keeps are forgotten) and a clock set back after
// thousands of hours is still caught.
TEST_F(HistoryTest, ClockSetBackAfterThousandsOfHoursStillStoresNoHourTwice) {
    GlobalHistory history;
    for (int i = 0; i < 4200; ++i) {  // an hour a cycle: every cycle closes one
        cycle(history, {{"CPU Total", 1}});
        clock.advanceMs(3600000);
    }
    clock.setWallMs(clockseam::wallMs() - 3 * 3600000);
    for (int i = 0; i < 4; ++i) {
        cycle(history, {{"CPU Total", 9}});
        clock.advanceMs(3600000);
    }
    const std::vector<json> month = decodeEntry("global-history-month");
    EXPECT_GE(month.size(), 4200u);
    EXPECT_TRUE(allDifferent(timesOf(month)));
    EXPECT_EQ(logCount("The clock went back: the hour"), 1u);
}

// The wall clock set forward a day and back: the later day's entry is kept
// until its day has passed, then removed like any other old day.
TEST_F(HistoryTest, ClockSetForwardKeepsTheLaterDayUntilItHasPassed) {
    {
        GlobalHistory history;
        clock.setWallMs(utcMs(2026, 12, 13, 10, 0, 5));
        cycle(history, {{"CPU Total", 1}});
        clock.advanceMs(60000);
        cycle(history, {{"CPU Total", 1}});
    }
    ASSERT_EQ(CacheService::doCacheRead("global-history-13.12.26").size(), 1u);
    clock.setWallMs(utcMs(2026, 12, 12, 15, 0, 5));
    { GlobalHistory history; }
    EXPECT_EQ(CacheService::doCacheRead("global-history-13.12.26").size(), 1u) << "kept: its day is still ahead";
    EXPECT_TRUE(entry("global-history-index").at(0)["day"].contains("13.12.26"));
    clock.setWallMs(utcMs(2026, 12, 16, 9, 0, 5));
    { GlobalHistory history; }
    EXPECT_TRUE(CacheService::doCacheRead("global-history-13.12.26").empty()) << "removed once it is three days old";
}

// The index names days only: any other key is dropped without removing the
// entry it would name, and a large index loads quickly; a far too large one is
// set aside.
TEST_F(HistoryTest, IndexKeysThatNameNoDayRemoveNothingAndLargeIndexesLoadQuickly) {
    CacheService::doCacheWrite("global-history-month", {R"({"date":"12.12.26","metrics":{},"time":"13"})"});
    CacheService::doCacheWrite("global-history-apps", {R"({"/usr/bin/a":{}})"});
    json index = {{"day", {{"month", "1"}, {"apps", "1"}, {"index", "1"}, {"12.12.26", "1"}}}};
    for (int year = 0; year < 12; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int d = 1; d <= 28; ++d) {  // 4,000 old days, a few hundred kilobytes of index
                char date[16];
                std::snprintf(date, sizeof date, "%02d.%02d.%02d", d, month, year);
                index["day"][date] = "1";
            }
    CacheService::doCacheWrite("global-history-index", {index.dump()});
    const auto started = std::chrono::steady_clock::now();
    GlobalHistory history;
    // Removing old days one by one once took most of a minute; a start that
    // lists the folder once takes a fraction of a second (the bound leaves
    // room for a sanitizer build on a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10000));
    EXPECT_EQ(entry("global-history-index").at(0), json::parse(R"({"day":{"12.12.26":"1"}})"));
    EXPECT_EQ(CacheService::doCacheRead("global-history-month").size(), 1u);
    EXPECT_EQ(history.getApplicationList(), std::vector<std::string>{"/usr/bin/a"});
    EXPECT_EQ(logCount("Dropped 3 keys that name no day from global-history-index"), 1u);

    CacheService::doCacheWrite("global-history-index", {R"({"day":{"x":")" + std::string(2 << 20, 'y') + "\"}}"});
    GlobalHistory again;
    EXPECT_FALSE(CacheService::doCacheRead("global-history-index-damaged").empty()) << "set aside";
    EXPECT_EQ(logCount("Damaged cache entry global-history-index (larger than"), 1u);
}

// "null" is what the history stores while nothing is tracked: it is the
// empty document, not damage, and never replaces a damaged copy.
TEST_F(HistoryTest, NullApplicationDocumentIsTheEmptyValueNotDamage) {
    CacheService::doCacheWrite("global-history-apps-damaged", {"[older damage"});
    CacheService::doCacheWrite("global-history-apps", {"null"});
    GlobalHistory history;
    EXPECT_EQ(GlobalHistory::getApplicationStats(), "null");
    EXPECT_EQ(logCount("Damaged"), 0u);
    EXPECT_EQ(CacheService::doCacheRead("global-history-apps-damaged"), std::vector<std::string>{"[older damage"});
}

}  // namespace

// A stop cuts an hour short: its record is built at the next start from every
// minute of that hour the day entry holds, whether the restart comes in a
// later hour (the record is appended then) or in the same hour (the stored
// minutes are folded into the open hour).
TEST_F(HistoryTest, AnHourCutByARestartHoldsAllOfItsStoredMinutes) {
    struct Case {
        const char* what;
        std::int64_t restartAt;
        bool closeAfterRestart;  // the restarted history closes one minute of 13 more
        std::size_t minutesInHour;
        float value;  // mean of the hour's minute values
    };
    const Case cases[] = {
        {"restart in the next hour", utcMs(2026, 12, 12, 14, 0, 10), false, 3, 2.0f},
        {"restart in the same hour", utcMs(2026, 12, 12, 13, 59, 40), true, 4, 3.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        talvoro_test::TempStage fresh;
        clock.setWallMs(utcMs(2026, 12, 12, 13, 56, 5));
        {
            GlobalHistory history;
            // Minutes 13:56, 13:57 and 13:58 close with the values 1, 2 and 3;
            // the stop comes at 13:59:36, inside minute 13:59.
            for (float v : {1.0f, 2.0f, 3.0f}) {
                history.doAttachParameterInfo("CPU", "Load", "CPU Total", v, 0.5f, 1);
                clock.advanceMs(60000);
                ASSERT_FALSE(history.doUpdateTimeRange().empty());
            }
            history.doAttachParameterInfo("CPU", "Load", "CPU Total", 100.0f, 0.5f, 1);
        }
        EXPECT_TRUE(CacheService::doCacheRead("global-history-month").empty());

        clock.setWallMs(c.restartAt);
        GlobalHistory history;
        if (c.closeAfterRestart) {
            history.doAttachParameterInfo("CPU", "Load", "CPU Total", 8.0f, 0.5f, 1);
            clock.setWallMs(utcMs(2026, 12, 12, 14, 0, 5));
            ASSERT_FALSE(history.doUpdateTimeRange().empty());
        }
        const std::vector<nlohmann::json> month = entry("global-history-month");
        ASSERT_EQ(month.size(), 1u);
        EXPECT_EQ(month[0]["date"], "12.12.26");
        EXPECT_EQ(month[0]["time"], "13");
        const nlohmann::json& p = month[0]["metrics"]["CPU"]["Load"]["CPU Total"];
        EXPECT_FLOAT_EQ(p["value"].get<float>(), c.value);
        EXPECT_FLOAT_EQ(p["value_min"].get<float>(), 1.0f);
        EXPECT_EQ(entry("global-history-12.12.26").size(), c.minutesInHour);

        // A later start finds the hour in the month entry and adds nothing.
        { GlobalHistory again; }
        EXPECT_EQ(entry("global-history-month").size(), 1u);
    }
}

// A restart inside a minute the day entry already holds (the clock set back
// over a restart): the stored minute was folded into the open hour at start,
// so closing that minute again folds nothing into the hour a second time.
TEST_F(HistoryTest, AStoredMinuteClosedAgainAfterARestartIsNotFoldedTwice) {
    clock.setWallMs(utcMs(2026, 12, 12, 13, 56, 5));
    {
        GlobalHistory history;
        for (float v : {1.0f, 2.0f}) {  // 13:56 and 13:57
            history.doAttachParameterInfo("CPU", "Load", "CPU Total", v, 0.5f, 1);
            clock.advanceMs(60000);
            ASSERT_FALSE(history.doUpdateTimeRange().empty());
        }
    }
    clock.setWallMs(utcMs(2026, 12, 12, 13, 57, 30));
    GlobalHistory history;
    history.doAttachParameterInfo("CPU", "Load", "CPU Total", 100.0f, 0.5f, 1);
    clock.setWallMs(utcMs(2026, 12, 12, 13, 58, 5));
    history.doUpdateTimeRange();  // 13:57 again: neither stored nor folded
    history.doAttachParameterInfo("CPU", "Load", "CPU Total", 3.0f, 0.5f, 1);
    clock.setWallMs(utcMs(2026, 12, 12, 14, 0, 5));
    ASSERT_FALSE(history.doUpdateTimeRange().empty());  // 13:58, and the hour closes

    const std::vector<nlohmann::json> month = entry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    const nlohmann::json& p = month[0]["metrics"]["CPU"]["Load"]["CPU Total"];
    EXPECT_FLOAT_EQ(p["value"].get<float>(), 2.0f);
    EXPECT_FLOAT_EQ(p["value_max"].get<float>(), 3.0f);
    EXPECT_EQ(entry("global-history-12.12.26").size(), 3u);
}

// One bit flipped in the length field of a record in the middle of a day
// entry: the entry is set aside whole and every minute still answers.
TEST_F(HistoryTest, AFlippedLengthFieldInADayEntryLosesNoMinute) {
    const std::string name = "global-history-12.12.26";
    std::vector<std::string> minutes;
    for (int i = 0; i < 600; ++i) {
        char time[6];
        std::snprintf(time, sizeof time, "%02d:%02d", i / 60, i % 60);
        minutes.push_back(R"({"date":"12.12.26","metrics":{"CPU":{"Load":{"CPU Total":{"value":)" +
                          std::to_string(i) + R"(}}}},"time":")" + time + R"("})");
    }
    for (int bit : {0, 3, 9, 17, 30}) {
        SCOPED_TRACE(bit);
        CacheService::doCacheDelete(name + "-damaged");
        std::string bytes;
        ASSERT_TRUE(records::encode(name, minutes, true, bytes));
        // The length field of minute 300.
        std::size_t at = 0;
        for (int i = 0; i < 300; ++i) at += 4 + minutes[i].size();
        bytes[at + bit / 8] = static_cast<char>(bytes[at + bit / 8] ^ (1 << (bit % 8)));
        talvoro_test::spit(CacheService::getCacheEntryPath(name), bytes);

        // A query reads past the damage and writes nothing.
        const nlohmann::json answer = nlohmann::json::parse(GlobalHistory::getGlobalHistoryData(
            R"({"date":"12.12.26","hwname":"CPU","pgroup":"Load","pname":"CPU Total"})"));
        EXPECT_EQ(answer.size(), 600u);
        EXPECT_EQ(answer["05:00"]["value"], 300);
        EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath(name)), bytes);
        EXPECT_FALSE(std::filesystem::exists(CacheService::getCacheEntryPath(name + "-damaged")));

        // The start repairs it.
        { GlobalHistory history; }
        EXPECT_EQ(talvoro_test::slurp(CacheService::getCacheEntryPath(name + "-damaged")), bytes) << "the damaged entry, whole";
        EXPECT_EQ(decodeEntry(name).size(), 600u) << "rewritten with every minute";
    }
}
