/*
 * Checks how HardwareReader::doBuildList turns collected records into the hardware list: which
 * objects appear and in what order, how devices are named, and how values are scaled in float or
 * kept as text for health values. It also checks what the reader reports in parameterCount and
 * updatedCount. A reader keeps a twelve-reading history for each parameter between calls. Tests
 * that need fresh histories build a new reader, and tests of carrying over call doBuildList
 * repeatedly on one reader.
 */
#include "hardware/hardware_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/parameter_list.h"
#include "reader/reader_records.h"

using nlohmann::json;
using readertest::countParameters;
using readertest::findParameter;
using readertest::record;

namespace {

// One machine of every kind the filter items read.
CollectedHardware sampleMachine() {
    // Each filter item gets at least one record here, plus a non-graphics PCI function and a
    // thermal zone, which produce no object.
    CollectedHardware c;
    c.disks = {record("disk", "sda", "/dev/sda",
                      {{"device.model", "Fixture SSD 1TB"},
                       {"capacity.logical_block_size", "512"},
                       {"capacity.total_bytes", "1000204886016"},
                       {"filesystem.used_bytes", "unavailable"},
                       {"smart.temperature_celsius", "34"},
                       {"smart.crc_error_count", "0"},
                       {"smart.raw_read_error_rate.raw", "12"}})};
    c.processor = {record("cpu", "cpu", "", {{"cpu.model_name", "Fixture CPU 8-Core"}, {"cpu.present_count", "2"},
                                             {"cpu.usage_percent", "12.50"}}),
                   record("cpu_core", "cpu0", "", {{"cpu_core.cpuinfo_cur_freq_khz", "3600000"},
                                                   {"cpu_core.usage_percent", "10.00"}}),
                   record("cpu_core", "cpu1", "", {{"cpu_core.cpuinfo_cur_freq_khz", "2200000"},
                                                   {"cpu_core.usage_percent", "15.00"}})};
    c.pci = {record("pci_device", "0000:00:00.0", "", {{"pci.0000:00:00.0.class", "0x060000"}}),
             record("gpu", "0000:03:00.0", "", {{"gpu.name", "AMD Navi 21"}, {"gpu.gpu_busy_percent", "37"},
                                               {"hwmon.voltage.vddgfx.input", "912"}})};
    c.memory = {record("memory", "memory", "", {{"memory.memtotal", "32768000 kB"}, {"memory.memfree", "1000000 kB"},
                                                {"memory.swaptotal", "2048000 kB"}, {"memory.cached", "4096000 kB"}})};
    c.thermal = {record("thermal_zone", "thermal_zone0", "", {{"thermal.temp", "45000"}}),
                 record("motherboard", "system", "", {{"motherboard.board_name", "Fixture Board"},
                                                      {"motherboard.temp_alarm_count", "0"},
                                                      {"motherboard.fan.fan1.input", "1100"}})};
    return c;
}


}  // namespace

TEST(HardwareReader, FirstCycleBuildsObjectsInFilterOrderWithFreshHistories) {
    HardwareReader reader;
    const auto info = reader.doBuildList(sampleMachine());
    const json& list = info.data;

    std::vector<std::string> order;
    for (const auto& d : list) order.push_back(d["type"].get<std::string>() + ":" + d["name"].get<std::string>());
    // A disk with health keys yields two Storage objects, one for info and one for additional. The
    // processor and its two cores give three Cpu objects, all named by the model. Memory splits
    // into Total, Virtual and System Memory.
    const std::vector<std::string> expected = {
        "Storage:Fixture SSD 1TB", "Storage:Fixture SSD 1TB", "Cpu:Fixture CPU 8-Core", "Cpu:Fixture CPU 8-Core",
        "Cpu:Fixture CPU 8-Core",  "Gpu:AMD Navi 21",         "Memory:Total Memory",    "Memory:Virtual Memory",
        "Memory:System Memory",    "Motherboard:Fixture Board"};
    EXPECT_EQ(order, expected);

    // Nothing counts as updated on a first cycle, since every history starts new.
    EXPECT_EQ(info.updatedCount, 0);
    EXPECT_EQ(info.parameterCount, countParameters(list));
    EXPECT_EQ(info.parameterCount, 19);

    for (const auto& device : list) {
        EXPECT_EQ(device["deviated_count"], 0);
        EXPECT_TRUE(device["info"].is_array());
        const bool additional = device.contains("additional");
        if (additional) {
            EXPECT_TRUE(device["info"].empty());
        }
        for (const auto& p : additional ? device["additional"] : device["info"]) {
            // A fresh history holds eleven 1.0 fillers followed by the current reading, 12 entries
            // in all.
            ASSERT_EQ(p["history"].size(), 12u) << p;
            for (int i = 0; i < 11; ++i) EXPECT_EQ(p["history"][i], 1.0) << p;
            if (additional) {
                EXPECT_TRUE(p["value"].is_string()) << p;
                EXPECT_FALSE(p.contains("group")) << p;
                // Additional values are text with six decimals and no group. Their history holds
                // the parsed number.
                EXPECT_EQ(p["history"][11].get<double>(), std::stod(p["value"].get<std::string>())) << p;
            } else {
                EXPECT_TRUE(p["value"].is_number()) << p;
                EXPECT_TRUE(p.contains("group")) << p;
                EXPECT_EQ(p["history"][11], p["value"]) << p;
            }
        }
    }
    // The storage health object sits beside the info object of the same disk.
    EXPECT_EQ(list[1]["id"], "/dev/sda");
    // The CRC count "0" becomes "0.000000", and its history ends in 0.0 after the fillers.
    EXPECT_EQ(list[1]["additional"][0], (json{{"id", "smart.crc_error_count"},
                                              {"name", "CRC Error Count"},
                                              {"value", "0.000000"},
                                              {"history", {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0}}}));
    // A PCI function that is not a graphics card and a thermal zone give no object.
    for (const auto& d : list) EXPECT_NE(d["name"], "0000:00:00.0");
}

TEST(HardwareReader, ScalesInSinglePrecision) {
    HardwareReader reader;
    const json& list = reader.doBuildList(sampleMachine()).data;
    struct Case {
        const char* id;
        float expected;
    };
    // Each expected value repeats the reader's arithmetic in float, and the comparison is exact,
    // so any step done in double would fail. Memory in kB divides by 1000 twice, so 32768000
    // becomes 32.768. Frequency in kHz and the voltage divide by 1000, so 3600000 becomes 3600 and
    // 912 becomes 0.912.
    const Case cases[] = {
        {"memory.memtotal", 32768000.0f / 1000.0f / 1000.0f},  // "Memory" divides once more
        {"capacity.total_bytes", 1000204886016.0f / 1000000.0f},  // rounded to float before dividing
        {"cpu_core.cpuinfo_cur_freq_khz", 3600.0f},
        {"hwmon.voltage.vddgfx.input", 0.912f},
        {"cpu.usage_percent", 12.5f},
    };
    for (const auto& c : cases) {
        const json p = findParameter(list, c.id);
        ASSERT_FALSE(p.is_null()) << c.id;
        EXPECT_EQ(p["value"].get<double>(), static_cast<double>(c.expected)) << c.id;
    }
    // A health raw value stays text, so 12 becomes "12.000000".
    EXPECT_EQ(findParameter(list, "smart.raw_read_error_rate.raw")["value"], "12.000000");
}

TEST(HardwareReader, CountsAReadingAsUpdatedOnlyWhenItMovesByMoreThanATenth) {
    struct Case {
        const char* first;
        const char* second;
        int updated;
    };
    // The change is measured in float. 5.1f minus 5.0f is just under 0.1 and does not count, while
    // 10.1f minus 10.0f is just over and does. A fall of 0.2 counts too.
    const Case cases[] = {
        {"5.0", "5.1", 0},    // float difference 0.0999999
        {"10.0", "10.1", 1},  // 0.1000004
        {"10.0", "10.05", 0},
        {"10.0", "9.8", 1},
        {"3", "3", 0},
    };
    for (const auto& c : cases) {
        HardwareReader reader;
        CollectedHardware hw;
        hw.processor = {record("cpu", "cpu", "", {{"cpu.model_name", "P"}, {"cpu.usage_percent", c.first}})};
        // The first cycle of each new reader reports 0 whatever the reading.
        EXPECT_EQ(reader.doBuildList(hw).updatedCount, 0);
        hw.processor[0].setParameter("cpu.usage_percent", c.second);
        const auto info = reader.doBuildList(hw);
        EXPECT_EQ(info.updatedCount, c.updated) << c.first << " -> " << c.second;
        // The last two history slots hold the two readings as float.
        const json& h = info.data[0]["info"][0]["history"];
        EXPECT_EQ(h[10].get<double>(), static_cast<double>(std::stof(c.first)));
        EXPECT_EQ(h[11].get<double>(), static_cast<double>(std::stof(c.second)));
    }
}

TEST(HardwareReader, HistoryKeepsTheLastTwelveReadings) {
    HardwareReader reader;
    CollectedHardware hw;
    hw.processor = {record("cpu", "cpu", "", {{"cpu.model_name", "P"}, {"cpu.usage_percent", "0"}})};
    // There are fifteen calls in all, reading 0 to 13 and then 13 again. The last twelve are 3 to
    // 13 followed by the repeated 13, and the repeat does not count as updated.
    for (int cycle = 0; cycle < 14; ++cycle) {
        hw.processor[0].setParameter("cpu.usage_percent", std::to_string(cycle));
        reader.doBuildList(hw);
    }
    const auto info = reader.doBuildList(hw);  // cycle 15 repeats 13
    json expected = json::array();
    for (int v = 3; v <= 13; ++v) expected.push_back(static_cast<double>(v));
    expected.push_back(13.0);
    EXPECT_EQ(info.data[0]["info"][0]["history"], expected);
    EXPECT_EQ(info.updatedCount, 0);
}

TEST(HardwareReader, NamesDevicesByKeyRecordOrRememberedName) {
    HardwareReader reader;
    CollectedHardware hw;
    // sda has no model, so it takes its record name. sdb's model text "unavailable" is used as
    // given.
    hw.disks = {record("disk", "sda", "/dev/sda", {{"capacity.total_bytes", "1000"}}),
                record("disk", "sdb", "/dev/sdb", {{"device.model", "unavailable"}, {"capacity.total_bytes", "1000"}})};
    // A core before any processor-wide record has no name to inherit.
    hw.processor = {record("cpu_core", "cpu0", "", {{"cpu_core.usage_percent", "1"}}),
                    record("cpu", "cpu", "", {{"cpu.model_name", "Fixture CPU"}, {"cpu.usage_percent", "1"}}),
                    record("cpu_core", "cpu1", "", {{"cpu_core.usage_percent", "1"}})};
    hw.thermal = {record("motherboard", "system", "", {{"motherboard.fan.fan1.input", "900"}})};
    const json& list = reader.doBuildList(hw).data;
    // Two disks, three processor records and the board make six objects.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]["name"], "sda");
    EXPECT_EQ(list[1]["name"], "unavailable");
    // This core comes before the processor record, so its name is empty. The core after the
    // processor takes "Fixture CPU".
    EXPECT_EQ(list[2]["name"], "");
    EXPECT_EQ(list[3]["name"], "Fixture CPU");
    EXPECT_EQ(list[4]["name"], "Fixture CPU");
    EXPECT_EQ(list[5]["name"], "");  // board without its name key, nothing remembered
}

TEST(HardwareReader, LeavesOutReadingsThatAreNotFiniteNumbers) {
    HardwareReader reader;
    CollectedHardware hw;
    // Only "12abc" and "0x12" yield numbers, 12 and 18. The others are text, empty, NaN or
    // infinite, or like 1e40 lie past the float range, and are left out.
    hw.memory = {record("memory", "memory", "",
                        {{"memory.memtotal", "abc"}, {"memory.memfree", ""}, {"memory.memavailable", "nan"},
                         {"memory.swaptotal", "1e40"}, {"memory.swapfree", "inf"},
                         {"memory.kernelstack", "12abc"}, {"memory.cached", "0x12"},
                         {"memory.shmem", "unavailable"}, {"memory.unevictable", "-Infinity"}})};
    const auto info = reader.doBuildList(hw);
    ASSERT_EQ(info.data.size(), 1u);  // Total and Virtual Memory have nothing readable
    const json& system = info.data[0];
    EXPECT_EQ(system["name"], "System Memory");
    ASSERT_EQ(system["info"].size(), 2u);
    // The two survivors are scaled like any memory reading, 12 and 18 each divided by 1000 twice,
    // and both land under System Memory.
    EXPECT_EQ(system["info"][0]["value"].get<double>(), static_cast<double>(12.0f / 1000.0f / 1000.0f));
    EXPECT_EQ(system["info"][1]["value"].get<double>(), static_cast<double>(18.0f / 1000.0f / 1000.0f));
    EXPECT_EQ(info.parameterCount, 2);
    // No reading is written as null.
    EXPECT_EQ(info.data.dump().find("null"), std::string::npos);
}

TEST(HardwareReader, ParametersAfterARemovedDiskRestartInTheirNewSlots) {
    HardwareReader reader;
    CollectedHardware hw;
    // Capacities of 1000000 and 2000000 bytes read as 1.0 and 2.0.
    hw.disks = {record("disk", "sda", "/dev/sda", {{"capacity.total_bytes", "1000000"}}),
                record("disk", "sdb", "/dev/sdb", {{"capacity.total_bytes", "2000000"}})};
    hw.processor = {record("cpu", "cpu", "", {{"cpu.model_name", "P"}, {"cpu.usage_percent", "50"}})};
    // Two cycles fill slot 0 with sda's 1.0 and slot 1 with sdb's 2.0.
    reader.doBuildList(hw);
    reader.doBuildList(hw);

    // Dropping sda shifts every later parameter down one slot.
    hw.disks.erase(hw.disks.begin());
    const auto info = reader.doBuildList(hw);
    ASSERT_EQ(info.parameterCount, 2);
    // sdb moved from slot 1 to 0, whose history of the same key (sda's) it
    // continues; the processor moved to slot 1, where its key is new.
    const json& sdb = info.data[0]["info"][0]["history"];
    EXPECT_EQ(sdb[9], 1.0);
    EXPECT_EQ(sdb[10], 1.0);  // slot 0 held 1.0 (sda) twice
    EXPECT_EQ(sdb[11], 2.0);
    EXPECT_EQ(info.updatedCount, 1);  // 1.0 -> 2.0 in slot 0
    const json& cpu = info.data[1]["info"][0]["history"];
    // Slot 1 last held sdb's capacity, a different key, so the processor's history starts over
    // with fillers.
    EXPECT_EQ(cpu[10], 1.0);
    EXPECT_EQ(cpu[11], 50.0);
}

TEST(HardwareReader, EmptyCollectionGivesAnEmptyList) {
    HardwareReader reader;
    reader.doBuildList(sampleMachine());
    // A previous full cycle leaves nothing behind when the next collection is empty.
    const auto info = reader.doBuildList(CollectedHardware{});
    EXPECT_EQ(info.data, json::array());
    EXPECT_EQ(info.parameterCount, 0);
    EXPECT_EQ(info.updatedCount, 0);
}

// Drive models and board names come from firmware as raw bytes; the list must
// still serialise, so invalid UTF-8 is replaced and valid text kept.
TEST(HardwareReader, ReplacesInvalidUtf8InNamesAndIds) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string text;
        std::string expected;
    };
    // A sequence cut short by a byte that does not continue it becomes one replacement. Overlong,
    // surrogate and out-of-range sequences become one replacement per byte.
    const Case cases[] = {
        {"Plain SSD", "Plain SSD"},
        {"\xC3\x9C" "berdisk \xE2\x9C\x93 \xF0\x9D\x84\x9E", "\xC3\x9C" "berdisk \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
        {"A\xFF" "B", "A" + r + "B"},                       // stray byte
        {"Disk \xC3", "Disk " + r},                          // truncated at the end
        {"\xE2\x82x", r + "x"},                              // truncated in the middle: one replacement
        {"\xC0\xAF", r + r},                                 // overlong
        {"\xED\xA0\x80", r + r + r},                         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                 // beyond U+10FFFF
        {"\x80", r},                                         // lone continuation byte
    };
    for (const auto& c : cases) {
        HardwareReader reader;
        CollectedHardware hw;
        // The same text goes into one disk's model and id, a second disk's record name and the
        // processor model, so each naming path is covered.
        hw.disks = {record("disk", "sda", "/dev/" + c.text, {{"device.model", c.text}, {"capacity.total_bytes", "1"}}),
                    record("disk", c.text, "", {{"capacity.total_bytes", "1"}})};
        hw.processor = {record("cpu", "cpu", "", {{"cpu.model_name", c.text}, {"cpu.usage_percent", "1"}}),
                        record("cpu_core", "cpu0", "", {{"cpu_core.usage_percent", "1"}})};
        const json& list = reader.doBuildList(hw).data;
        // Two disks, the processor and one core make four objects.
        ASSERT_EQ(list.size(), 4u);
        // nlohmann::json's dump throws on invalid UTF-8 by default, so a clean dump shows every
        // string was replaced.
        EXPECT_NO_THROW(list.dump()) << c.expected;
        EXPECT_EQ(list[0]["name"], c.expected);
        EXPECT_EQ(list[0]["id"], "/dev/" + c.expected);
        EXPECT_EQ(list[1]["name"], c.expected);  // named by the record
        EXPECT_EQ(list[2]["name"], c.expected);
        EXPECT_EQ(list[3]["name"], c.expected);  // core named after the processor
    }
}
