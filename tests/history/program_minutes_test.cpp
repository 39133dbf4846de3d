// The program's processing cycle over three simulated minutes that cross an
// hour: readings reach the history through the Controller's wiring, each cycle
// folds the tracked application and closes the minute, and the entries left in
// the cache folder decode with the record decoder.
#include <gtest/gtest.h>

#include "app/controller.h"
#include "controller/controller_probe.h"
#include "controller/fake_provider.h"
#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::decodeEntry;
using talvoro_test::HistoryTest;

TEST_F(HistoryTest, ProgramCyclesOverThreeMinutesLeaveDecodableDayAndHourRecords) {
    clock.setWallMs(talvoro_test::utcMs(2026, 12, 12, 13, 58, 0));
    talvoro_test::FakeProviderState provider;
    provider.ownPath = Utilities::AppPath();
    provider.cpuPercent = 2.5;
    ControllerOptions options;
    options.internalWebPort = 0;  // a free port: no test takes 18180 unasked
    options.timing = talvoro_test::idleTiming();
    options.makeProvider = [&provider] { return std::make_unique<talvoro_test::FakeProvider>(provider); };
    options.requestExit = [] {};
    Controller controller(nullptr, false, false, false, std::move(options));
    ASSERT_TRUE(GlobalHistory::doAddApplication(provider.ownPath));

    const ParameterInfoCallback onParameterInfo = ControllerProbe::onParameterInfo(controller);
    LoopTiming timing(talvoro_test::idleTiming());
    // Twelve cycles a minute, 5 s apart; the fan reads 1000 + the cycle's number.
    int cycles = 0;
    for (int minute = 0; minute < 3; ++minute) {
        for (int i = 0; i < 12; ++i, ++cycles) {
            onParameterInfo("Board", "Fan", "Fan 1", 1000.0f + static_cast<float>(cycles), 0.0f, 0);
            clock.advanceMs(5000);
            ControllerProbe::runCycle(controller, timing);
        }
    }

    const std::vector<json> day = decodeEntry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 3u);
    const char* times[] = {"13:58", "13:59", "14:00"};
    for (int minute = 0; minute < 3; ++minute) {
        SCOPED_TRACE(times[minute]);
        EXPECT_EQ(day[minute]["time"], times[minute]);
        EXPECT_EQ(day[minute]["date"], "12.12.26");
        const json& fan = day[minute]["metrics"]["Board"]["Fan"]["Fan 1"];
        EXPECT_FLOAT_EQ(fan["value"].get<float>(), 1000 + minute * 12 + 5.5f);
        EXPECT_EQ(fan["value_min"], 1000.0 + minute * 12);
        EXPECT_EQ(fan["value_max"], 1011.0 + minute * 12);
    }
    const std::vector<json> month = decodeEntry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    EXPECT_EQ(month[0]["time"], "13");
    EXPECT_FLOAT_EQ(month[0]["metrics"]["Board"]["Fan"]["Fan 1"]["value"].get<float>(), 1011.5f);

    // The tracked application (the program itself) was folded every cycle and
    // stored with the last closed minute.
    const json apps = decodeEntry("global-history-apps").at(0);
    const json& own = apps[provider.ownPath];
    EXPECT_EQ(own["count"], cycles);  // the closing cycle folds before it stores
    EXPECT_EQ(own["cpu_usage_average"], 2.5);
    EXPECT_EQ(own["mem_usage_max"], provider.rssKb);
}

}  // namespace
