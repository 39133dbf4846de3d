// History keys of devices that share a name: each processor core (and each of
// two disks or cards of one model) keeps its own series, under the key the
// list carries on the device object.
#include <gtest/gtest.h>

#include "analysis/history_keys.h"
#include "history/history_fixture.h"

namespace {

using nlohmann::json;
using talvoro_test::HistoryTest;

// The processor name is the base of every key here: the processor-wide reading stays under it, and
// each core gets it with " #" and its ordinal.
const std::string Cpu = "AMD EPYC 7B13";

// One cycle as the monitor reports a processor: the processor-wide reading,
// then "Core" (clock) and "CPU Core Total" (load) of each core in list order,
// each under the key the list carries.
std::string processorCycle(GlobalHistory& history, const std::vector<float>& coreLoads, float total) {
    // The processor-wide reading goes under the plain name. Core ordinals start at 1, so no core
    // key can collide with this one.
    history.doAttachParameterInfo(Cpu, "Load", "CPU Total", total, 0, 0);
    for (std::size_t i = 0; i < coreLoads.size(); ++i) {
        // The ordinal is i + 1 because deviceKey with 0 returns the bare name, which would merge
        // the first core into the processor-wide key.
        const std::string key = history_keys::deviceKey(Cpu, static_cast<int>(i) + 1);
        // Each core gets a distinct clock value, 3000 + i, so the check of "Clock"/"Core" below
        // can tell which core's series was stored under which key.
        history.doAttachParameterInfo(key, "Clock", "Core", 3000.0f + static_cast<float>(i), 0, 0);
        // The last argument is the core index, and it reappears as level_max in the stored minute.
        // Core 3, for example, is passed 2 and the test expects level_max == 2.
        history.doAttachParameterInfo(key, "Load", "CPU Core Total", coreLoads[i], 0, static_cast<int>(i));
    }
    history.doUpdateProcessData(json::object());
    // The returned string is empty while the current minute is still open. It is non-empty once a
    // cycle arrives after the minute has ended, as the assertions in the core test show.
    return history.doUpdateTimeRange();
}

// This builds the request the history service expects (date, hwname, pgroup, pname) and parses its
// reply. The reply is an object keyed by time: "14:07" in a day, or "12.12.26 14" in the month.
json query(const std::string& date, const std::string& hwName, const std::string& group, const std::string& name) {
    return json::parse(GlobalHistory::getGlobalHistoryData(
        json({{"date", date}, {"hwname", hwName}, {"pgroup", group}, {"pname", name}}).dump()));
}

// A device object of the list: name, type and its readings as (group, name)
// pairs; a reading's value may be null (a sensor that read nothing).
json object(const std::string& name, const std::string& type, const std::vector<std::pair<std::string, std::string>>& info,
            const std::vector<std::string>& additional = {}) {
    json d = {{"name", name}, {"type", type}, {"id", ""}, {"info", json::array()}};
    // Each reading is stored as a {group, name, value} entry. The value is null because only the
    // (group, name) pair matters for telling twins apart.
    for (const auto& [group, reading] : info) d["info"].push_back({{"group", group}, {"name", reading}, {"value", nullptr}});
    if (!additional.empty()) {
        d["additional"] = json::array();
        // Readings in "additional" carry only a name. The health-object cases use them to give a
        // disk object readings distinct from its "info" ones.
        for (const std::string& reading : additional) d["additional"].push_back({{"name", reading}, {"value", "0.000000"}});
    }
    return d;
}

// The ordinal 0 means "no ordinal". Any other number is appended even to an empty name.
TEST(HistoryKeys, DeviceKeyIsTheNameOrTheNameWithItsOrdinal) {
    EXPECT_EQ(history_keys::deviceKey("AMD EPYC", 0), "AMD EPYC");
    EXPECT_EQ(history_keys::deviceKey("AMD EPYC", 3), "AMD EPYC #3");
    EXPECT_EQ(history_keys::deviceKey("", 1), " #1");
}

// Objects are twins when they share both name and at least one (group, name) reading. Each family
// of twins is numbered in list order from 1, and an object with no twin keeps the plain name.
TEST(HistoryKeys, EachObjectOfTheListCarriesItsKey) {
    const std::pair<std::string, std::string> temp{"Temperature", "GPU Temperature"}, fan{"Fan", "GPU Fan"},
        clock{"Clock", "Core"}, load{"Load", "CPU Core Total"};
    struct Case {
        const char* what;
        json list;
        std::vector<std::string> keys;
    } cases[] = {
        {"a processor and its cores: the cores are twins, the processor object stands alone",
         json::array({object(Cpu, "Cpu", {{"Load", "CPU Total"}}), object(Cpu, "Cpu", {clock, load}),
                      object(Cpu, "Cpu", {clock, load}), object(Cpu, "Cpu", {clock, load})}),
         {Cpu, Cpu + " #1", Cpu + " #2", Cpu + " #3"}},
        {"three cards of one model, the middle one without a fan reading: each keeps its place",
         json::array({object("RX 6600", "Gpu", {temp, fan}), object("RX 6600", "Gpu", {temp}),
                      object("RX 6600", "Gpu", {temp, fan})}),
         {"RX 6600 #1", "RX 6600 #2", "RX 6600 #3"}},
        {"a disk's two objects share no reading: both keep the plain name",
         json::array({object("Samsung SSD 870", "Storage", {{"Data", "Used"}}),
                      object("Samsung SSD 870", "Storage", {}, {"Power On Hours"})}),
         {"Samsung SSD 870", "Samsung SSD 870"}},
        {"two disks of one model: the capacity objects and the health objects are twins",
         json::array({object("Samsung SSD 870", "Storage", {{"Data", "Used"}}),
                      object("Samsung SSD 870", "Storage", {{"Data", "Used"}}),
                      object("Samsung SSD 870", "Storage", {}, {"Power On Hours"}),
                      object("Samsung SSD 870", "Storage", {}, {"Power On Hours"})}),
         {"Samsung SSD 870 #1", "Samsung SSD 870 #2", "Samsung SSD 870 #1", "Samsung SSD 870 #2"}},
        {"a shared name alone makes no twins; a shared reading of another name neither",
         json::array({object("Board", "Motherboard", {{"Temperature", "CPU"}}),
                      object("Board", "Motherboard", {{"Fan", "Fan 1"}}), object("Other", "Motherboard", {{"Fan", "Fan 1"}})}),
         {"Board", "Board", "Other"}},
        {"objects linked through a twin are one family, so no two carriers of a reading share a key",
         json::array({object("Chip", "Motherboard", {{"T", "z"}}), object("Chip", "Motherboard", {{"T", "x"}, {"T", "z"}}),
                      object("Chip", "Motherboard", {{"T", "x"}})}),
         {"Chip #1", "Chip #2", "Chip #3"}},
    };
    // annotate returns one key per list entry and also writes it into the entry as "history_key".
    // Reusing the same annotator on the same list must give the same keys, so a series keeps its
    // key from cycle to cycle.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        history_keys::Annotator annotator;
        EXPECT_EQ(annotator.annotate(c.list), c.keys);
        for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(c.list[i]["history_key"], c.keys[i]) << i;
        // The same list again (the next cycle) gives the same keys.
        EXPECT_EQ(annotator.annotate(c.list), c.keys);
    }
}

TEST(HistoryKeys, EntriesThatAreNoObjectsGetNoKeyAndTakeNoPlace) {
    // Entries 1 to 3 are not device objects, or not usable ones. The two cards on either side must
    // still be numbered #1 and #2, so the skipped entries take no ordinal.
    json list = json::array({object("RX 6600", "Gpu", {{"Fan", "GPU Fan"}}), 7, nullptr,
                             json{{"name", 5}, {"info", "none"}}, object("RX 6600", "Gpu", {{"Fan", "GPU Fan"}})});
    history_keys::Annotator annotator;
    EXPECT_EQ(annotator.annotate(list), (std::vector<std::string>{"RX 6600 #1", "", "", "", "RX 6600 #2"}));
    // Non-object entries are left untouched, with no "history_key" added.
    EXPECT_EQ(list[1], 7);
    EXPECT_EQ(list[3]["history_key"], "");  // a name that is no text: the empty name
    // An input that is not an array yields an empty key vector and is not modified.
    json notAList = json::object();
    EXPECT_TRUE(annotator.annotate(notAList).empty());
    EXPECT_EQ(notAList, json::object());
}

TEST_F(HistoryTest, EachCoreKeepsItsOwnSeriesInMinutesHoursAndQueries) {
    // The fixture clock starts at 14:07 on 12.12.26, so the first cycle opens that minute.
    GlobalHistory history;  // 14:07
    std::vector<float> loads{1.6f, 10, 20, 30, 40, 50, 60, 100};
    EXPECT_EQ(processorCycle(history, loads, 38.9f), "");
    // Adding 2 to every load makes each core's minimum its first load and its maximum the first
    // load plus 2, checked per core below.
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
    // Core 8 read 100, then 102, then 102 again, so the hour's minimum is 100.
    EXPECT_FLOAT_EQ(month[0]["metrics"][Cpu + " #8"]["Load"]["CPU Core Total"]["value_min"].get<float>(), 100.0f);
    EXPECT_FALSE(month[0]["metrics"][Cpu]["Load"].contains("CPU Core Total"));

    // The query by the key: one core's series; the merged key holds nothing new.
    const json third = query("12.12.26", Cpu + " #3", "Load", "CPU Core Total");
    ASSERT_TRUE(third["14:07"].is_object()) << third.dump();
    EXPECT_FLOAT_EQ(third["14:07"]["value_min"].get<float>(), 20.0f);
    EXPECT_FLOAT_EQ(third["14:07"]["value_max"].get<float>(), 22.0f);
    // Nothing was written under the merged key for core loads, so its 14:07 slot in the reply is
    // null.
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

}  // namespace
