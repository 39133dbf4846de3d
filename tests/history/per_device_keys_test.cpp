// History keys of readings that several devices of one name carry: each
// processor core (and each of two disks of one model) keeps its own series.
#include <gtest/gtest.h>

#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::HistoryTest;

const std::string Cpu = "AMD EPYC 7B13";

// One cycle as the monitor reports a processor: the processor-wide reading,
// then "Core" (clock) and "CPU Core Total" (load) of each core in list order.
std::string processorCycle(GlobalHistory& history, const std::vector<float>& coreLoads, float total) {
    history.doAttachParameterInfo(Cpu, "Load", "CPU Total", total, 0, 0);
    for (std::size_t i = 0; i < coreLoads.size(); ++i) {
        history.doAttachParameterInfo(Cpu, "Clock", "Core", 3000.0f + static_cast<float>(i), 0, 0);
        history.doAttachParameterInfo(Cpu, "Load", "CPU Core Total", coreLoads[i], 0, static_cast<int>(i));
    }
    history.doUpdateProcessData(json::object());
    return history.doUpdateTimeRange();
}

json query(const std::string& date, const std::string& hwName, const std::string& group, const std::string& name) {
    return json::parse(GlobalHistory::getGlobalHistoryData(
        json({{"date", date}, {"hwname", hwName}, {"pgroup", group}, {"pname", name}}).dump()));
}

TEST(HistoryKeys, DeviceNameWithOrdinal) {
    EXPECT_EQ(GlobalHistory::historyDeviceName("AMD EPYC", 0), "AMD EPYC");
    EXPECT_EQ(GlobalHistory::historyDeviceName("AMD EPYC", 3), "AMD EPYC #3");
    EXPECT_EQ(GlobalHistory::historyDeviceName("", 1), " #1");
}

TEST_F(HistoryTest, EachCoreKeepsItsOwnSeriesInMinutesHoursAndQueries) {
    GlobalHistory history;  // 14:07
    std::vector<float> loads{1.6f, 10, 20, 30, 40, 50, 60, 100};
    EXPECT_EQ(processorCycle(history, loads, 38.9f), "");
    for (float& v : loads) v += 2;
    clock.advanceMs(60000);
    ASSERT_FALSE(processorCycle(history, loads, 40.9f).empty());  // closes 14:07

    const auto day = entry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 1u);
    const json& metrics = day[0]["metrics"];
    // The processor-wide reading keeps its stored key; no core is merged into it.
    EXPECT_EQ(metrics[Cpu]["Load"].size(), 1u) << metrics.dump();
    EXPECT_TRUE(metrics[Cpu]["Load"].contains("CPU Total"));
    EXPECT_FALSE(metrics[Cpu].contains("Clock"));
    for (int core = 1; core <= 8; ++core) {
        const json& load = metrics[Cpu + " #" + std::to_string(core)]["Load"]["CPU Core Total"];
        const float first = std::vector<float>{1.6f, 10, 20, 30, 40, 50, 60, 100}[core - 1];
        EXPECT_FLOAT_EQ(load["value_min"].get<float>(), first) << core;
        EXPECT_FLOAT_EQ(load["value_max"].get<float>(), first + 2) << core;
        EXPECT_EQ(load["level_max"], core - 1);
        EXPECT_FLOAT_EQ(metrics[Cpu + " #" + std::to_string(core)]["Clock"]["Core"]["value"].get<float>(),
                        3000.0f + static_cast<float>(core - 1));
    }

    // The hour record keeps the cores apart too.
    clock.setWallMs(talvoro_test::utcMs(2026, 12, 12, 15, 0, 1));
    ASSERT_FALSE(processorCycle(history, loads, 40.9f).empty());
    const auto month = entry("global-history-month");
    ASSERT_EQ(month.size(), 1u);
    EXPECT_FLOAT_EQ(month[0]["metrics"][Cpu + " #8"]["Load"]["CPU Core Total"]["value_min"].get<float>(), 100.0f);
    EXPECT_FALSE(month[0]["metrics"][Cpu]["Load"].contains("CPU Core Total"));

    // The query by the key: one core's series; the merged key holds nothing new.
    const json third = query("12.12.26", Cpu + " #3", "Load", "CPU Core Total");
    ASSERT_TRUE(third["14:07"].is_object()) << third.dump();
    EXPECT_FLOAT_EQ(third["14:07"]["value_min"].get<float>(), 20.0f);
    EXPECT_FLOAT_EQ(third["14:07"]["value_max"].get<float>(), 22.0f);
    EXPECT_TRUE(query("12.12.26", Cpu, "Load", "CPU Core Total")["14:07"].is_null());
    EXPECT_FLOAT_EQ(query("month", Cpu + " #1", "Load", "CPU Core Total")["12.12.26 14"]["value_min"].get<float>(), 1.6f);
}

TEST_F(HistoryTest, StoredMergedKeysStillReadBack) {
    // A day written before the cores were kept apart.
    CacheService::doCacheWrite("global-history-12.12.26",
                               {json{{"date", "12.12.26"}, {"time", "13:00"},
                                     {"metrics", {{Cpu, {{"Load", {{"CPU Core Total", {{"value", 30.3}, {"value_min", 1.6},
                                                                                         {"value_max", 100.0}, {"deviation_max", 0.0},
                                                                                         {"level_max", 0}}}}}}}}}}
                                    .dump()});
    EXPECT_EQ(query("12.12.26", Cpu, "Load", "CPU Core Total")["13:00"]["value"], 30.3);
}

TEST_F(HistoryTest, SecondDeviceOfANameSplitsTheReadingFromThatCycleOn) {
    GlobalHistory history;  // 14:07
    const auto disks = [&](std::initializer_list<float> temperatures) {
        for (float t : temperatures) history.doAttachParameterInfo("Samsung SSD 870", "Temperature", "Temperature", t, 0, 0);
        history.doAttachParameterInfo("Samsung SSD 870", "Status", "Power On Hours", 100, 0, 0);
        history.doUpdateProcessData(json::object());
        return history.doUpdateTimeRange();
    };
    disks({40});      // one disk: the plain key
    disks({41, 50});  // a second one of the model: the first one's minute moves to "#1"
    disks({42, 51});
    clock.advanceMs(60000);
    ASSERT_FALSE(disks({43, 52}).empty());
    clock.advanceMs(60000);
    ASSERT_FALSE(disks({44}).empty());  // back to one disk

    const auto day = entry("global-history-12.12.26");
    ASSERT_EQ(day.size(), 2u);
    const json& m = day[0]["metrics"];
    EXPECT_FALSE(m["Samsung SSD 870"].contains("Temperature")) << m.dump();
    EXPECT_EQ(m["Samsung SSD 870"]["Status"]["Power On Hours"]["value"], 100.0);  // one disk carries it: plain
    const json& first = m["Samsung SSD 870 #1"]["Temperature"]["Temperature"];
    EXPECT_FLOAT_EQ(first["value"].get<float>(), (40 + 41 + 42 + 43) / 4.0f);
    EXPECT_EQ(first["value_min"], 40.0);
    EXPECT_FLOAT_EQ(m["Samsung SSD 870 #2"]["Temperature"]["Temperature"]["value"].get<float>(), (50 + 51 + 52) / 3.0f);
    // The cycle after a device left still counts the ordinal; the next ones do not.
    EXPECT_EQ(day[1]["metrics"]["Samsung SSD 870 #1"]["Temperature"]["Temperature"]["value"], 44.0);
    disks({45});
    clock.advanceMs(60000);
    disks({46});
    EXPECT_EQ(entry("global-history-12.12.26")[2]["metrics"]["Samsung SSD 870"]["Temperature"]["Temperature"]["value_min"],
              45.0);
}

}  // namespace
