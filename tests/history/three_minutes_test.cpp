// Three simulated minutes that cross an hour, driven the way the processing
// cycle drives the history, then read back from the entry files with the
// record decoder.
#include <gtest/gtest.h>

#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::decodeEntry;
using talvoro_test::HistoryTest;

TEST_F(HistoryTest, ThreeMinutesAcrossAnHourLeaveThreeDayRecordsAndOneHourRecord) {
    clock.setWallMs(talvoro_test::utcMs(2026, 12, 12, 13, 58, 0));
    GlobalHistory history;
    // Cycles every 5 s from 13:58:00 until just past 14:01: per minute, twelve
    // readings of "CPU Total" = minute * 10 + cycle index (0..11) and one
    // memory reading that rises by one per cycle.
    float memory = 0;
    std::vector<std::string> closed;
    for (int minute = 0; minute < 3; ++minute) {
        for (int i = 0; i < 12; ++i) {
            history.doAttachParameterInfo("CPU", "Load", "CPU Total", static_cast<float>(minute * 10 + i), 0.1f * i, i % 3);
            history.doAttachParameterInfo("Total Memory", "Data", "Memory Used", memory++, 0, 0);
            history.doUpdateProcessData(json::object());
            clock.advanceMs(5000);
            std::string text = history.doUpdateTimeRange();
            if (!text.empty()) closed.push_back(text);
        }
    }
    ASSERT_EQ(closed.size(), 3u);

    const std::vector<json> day = decodeEntry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 3u);
    const char* times[] = {"13:58", "13:59", "14:00"};
    for (int minute = 0; minute < 3; ++minute) {
        SCOPED_TRACE(times[minute]);
        EXPECT_EQ(day[minute], json::parse(closed[minute]));
        EXPECT_EQ(day[minute]["time"], times[minute]);
        const json& cpu = day[minute]["metrics"]["CPU"]["Load"]["CPU Total"];
        EXPECT_FLOAT_EQ(cpu["value"].get<float>(), minute * 10 + 5.5f);
        EXPECT_EQ(cpu["value_min"], minute * 10.0);
        EXPECT_EQ(cpu["value_max"], minute * 10 + 11.0);
        EXPECT_EQ(cpu["level_max"], 2);
        EXPECT_FLOAT_EQ(cpu["deviation_max"].get<float>(), 1.1f);
        const json& mem = day[minute]["metrics"]["Total Memory"]["Data"]["Memory Used"];
        EXPECT_FLOAT_EQ(mem["value"].get<float>(), minute * 12 + 5.5f);
    }

    const std::vector<json> month = decodeEntry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(month[0]["time"], "13");
    EXPECT_EQ(month[0]["date"], "12.12.26");
    const json& hourCpu = month[0]["metrics"]["CPU"]["Load"]["CPU Total"];
    EXPECT_FLOAT_EQ(hourCpu["value"].get<float>(), 10.5f);  // mean of 5.5 and 15.5
    EXPECT_EQ(hourCpu["value_min"], 0.0);
    EXPECT_EQ(hourCpu["value_max"], 21.0);

    const std::vector<json> index = decodeEntry("global-history-index");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0], json::parse(R"({"day":{"12.12.26":"1"}})"));
}

}  // namespace
