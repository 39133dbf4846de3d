/*
 * Runs SystemInfoCollector::collectMotherboardInfo over a device list under a scratch or fixture
 * root, then checks the one board record it appends at the end of the list. Hand-over entries made
 * by pending() name a chip, its kind and its hwmon folder. The collector reads those folders,
 * drops every hand-over entry and keeps all other entries in their order. The tests cover chip
 * ordering, DMI and chipset keys, and how alarm flags are listed apart from how they are counted.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "hardware/system_info.h"
#include "reader/reader_fixture.h"
#include "reader/reader_records.h"

using readertest::record;
using storage_reader::DeviceInfo;
using storage_reader::getParameterValue;

namespace {

// Sets ScopedRoot before collecting so that every /sys path resolves under root for this call
// only. Takes the list by value and returns it after the collector has changed it, with default
// collector options.
std::vector<DeviceInfo> runMotherboard(const std::string& root, std::vector<DeviceInfo> list) {
    rootfs::ScopedRoot scoped(root);
    storage_reader::SystemInfoCollector(storage_reader::SystemInfoCollectorOptions{}).collectMotherboardInfo(list);
    return list;
}

DeviceInfo pending(const std::string& chip, const std::string& kind, const std::string& dir) {
    // _hwmon.kind chooses super I/O or ACPI handling. _hwmon.dir is the folder as seen inside the
    // root, so it is an absolute /sys path and not a host path.
    return record("motherboard_hwmon_pending", chip, "", {{"_hwmon.kind", kind}, {"_hwmon.dir", dir}});
}

// Two Super I/O chips and the ACPI zone under /sys/class/hwmon of a scratch root.
class BoardChips : public ::testing::Test {
protected:
    // None of these inputs has a label. nct6798 raises fan1 and intrusion0 but not in0, and also
    // has a raw alarms word of 12. it8686 has one fan, and acpitz has one temperature of 27.8
    // degrees.
    BoardChips() {
        tree.write("sys/class/hwmon/hwmon1/name", "nct6798\n");
        tree.write("sys/class/hwmon/hwmon1/fan1_input", "1100\n");
        tree.write("sys/class/hwmon/hwmon1/fan1_alarm", "1\n");
        tree.write("sys/class/hwmon/hwmon1/in0_input", "912\n");
        tree.write("sys/class/hwmon/hwmon1/in0_alarm", "0\n");
        tree.write("sys/class/hwmon/hwmon1/temp1_input", "40000\n");
        tree.write("sys/class/hwmon/hwmon1/intrusion0_alarm", "1\n");
        tree.write("sys/class/hwmon/hwmon1/alarms", "12\n");
        tree.write("sys/class/hwmon/hwmon2/name", "it8686\n");
        tree.write("sys/class/hwmon/hwmon2/fan1_input", "800\n");
        tree.write("sys/class/hwmon/hwmon0/name", "acpitz\n");
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "27800\n");
    }
    testutil::TempTree tree;
};

}  // namespace

TEST_F(BoardChips, FoldsSuperIoChipsBeforeTheAcpiZoneAndSummarisesAlarms) {
    std::vector<DeviceInfo> list = {
        record("thermal_zone", "thermal_zone0", "", {{"thermal.temp", "27800"}}),
        pending("acpitz", "acpi", "/sys/class/hwmon/hwmon0"),
        pending("nct6798", "superio", "/sys/class/hwmon/hwmon1"),
        record("hwmon", "k10temp", "", {{"hwmon.temp1_input", "50000"}}),
        pending("it8686", "superio", "/sys/class/hwmon/hwmon2"),
        record("motherboard_hwmon_pending", "broken", "", {{"_hwmon.kind", "superio"}}),  // no folder
        pending("odd", "other", "/sys/class/hwmon/hwmon9"),
    };
    // Non-chip entries are mixed in among the chips. "broken" has no _hwmon.dir and "odd" has kind
    // other and no folder; neither one shows up in any chip-name key.
    list = runMotherboard(tree.root().string(), std::move(list));

    ASSERT_EQ(list.size(), 3u);  // no hand-over entry left, others in order, board last
    EXPECT_EQ(list[0].name, "thermal_zone0");
    EXPECT_EQ(list[1].name, "k10temp");
    const DeviceInfo& board = list[2];
    EXPECT_EQ(board.kind, "motherboard");
    EXPECT_EQ(board.name, "system");

    // Super I/O chips are named in input order with the ACPI zone last. The first super I/O chip
    // is primary and also gives motherboard.name. Keys of a later chip carry its name as a suffix
    // (fan_it8686), and the ACPI zone's keys sit under acpi_temperature.
    const std::map<std::string, std::string> expected = {
        {"motherboard.primary_chip_name", "nct6798"},
        {"motherboard.sensor_chip_names", "nct6798, it8686, acpitz"},
        {"motherboard.secondary_chip_names", "it8686"},
        {"motherboard.name", "nct6798"},
        {"motherboard.fan.fan1.input", "1100"},
        {"motherboard.fan_it8686.fan1.input", "800"},
        {"motherboard.acpi_temperature.temperature.temp1.input", "27800"},
        // fan1 has no label: its flag is listed and counted in the total only.
        {"motherboard.fan_alarm_count", "0"},
        {"motherboard.intrusion_alarm", "1"},
        {"motherboard.voltage_alarm_count", "0"},
        {"motherboard.temp_alarm_count", "0"},
        {"motherboard.alarm_count", "2"},
        // The chip's own "alarms" word is replaced by the summary.
        {"motherboard.alarms", "nct6798.motherboard.fan.fan1.alarm=1, nct6798.motherboard.intrusion.intrusion0.alarm=1"},
        {"motherboard.board_name", "unavailable"},  // scratch root has no DMI folder
        {"motherboard.chipset_name", "unavailable"},
    };
    // The streamed key names the failing entry, since the map loop otherwise reports only the
    // values.
    for (const auto& [key, value] : expected) EXPECT_EQ(getParameterValue(board, key), value) << key;
}

TEST_F(BoardChips, AcpiZoneAloneIsNeverThePrimaryChip) {
    // With the ACPI zone as the only chip, it is still listed among the sensor chips. It never
    // becomes primary, and secondary stays unavailable because it has no super I/O chip to come
    // after.
    const auto list = runMotherboard(tree.root().string(), {pending("acpitz", "acpi", "/sys/class/hwmon/hwmon0")});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(getParameterValue(list[0], "motherboard.primary_chip_name"), "unavailable");
    EXPECT_EQ(getParameterValue(list[0], "motherboard.sensor_chip_names"), "acpitz");
    EXPECT_EQ(getParameterValue(list[0], "motherboard.secondary_chip_names"), "unavailable");
}

// An empty list with no DMI folder still yields exactly one board record.
TEST(MotherboardCollector, WithoutDmiWritesTheElevenBoardKeysAsUnavailable) {
    testutil::TempTree tree;
    const auto list = runMotherboard(tree.root().string(), {});
    ASSERT_EQ(list.size(), 1u);
    const DeviceInfo& board = list[0];
    for (const char* f : {"board_vendor", "board_name", "board_version", "board_serial", "sys_vendor", "product_name",
                          "bios_vendor", "bios_version", "bios_date", "chassis_type", "chassis_type_name"}) {
        EXPECT_EQ(getParameterValue(board, std::string("motherboard.") + f), "unavailable") << f;
    }
    // These two DMI keys are left out entirely when DMI is missing, instead of being written as
    // unavailable like the eleven above.
    EXPECT_EQ(board.parameters.count("motherboard.board_asset_tag"), 0u);
    EXPECT_EQ(board.parameters.count("motherboard.product_version"), 0u);
    for (const char* k : {"motherboard.primary_chip_name", "motherboard.sensor_chip_names",
                          "motherboard.secondary_chip_names", "motherboard.alarms"}) {
        EXPECT_EQ(getParameterValue(board, k), "unavailable") << k;
    }
    for (const char* k : {"motherboard.fan_alarm_count", "motherboard.temp_alarm_count",
                          "motherboard.voltage_alarm_count", "motherboard.current_alarm_count",
                          "motherboard.power_alarm_count", "motherboard.intrusion_alarm", "motherboard.alarm_count"}) {
        EXPECT_EQ(getParameterValue(board, k), "0") << k;
    }
    // 11 board keys, 4 chipset, 3 chip lists, 7 counts, the alarm list.
    EXPECT_EQ(board.parameters.size(), 26u);
}

TEST(MotherboardCollector, ReadsDmiAndTakesTheFirstHostBridge) {
    // The pci_bridge entry is skipped. Of the two host bridges, only the first in list order
    // (0000:00:00.0) feeds the chipset keys, so Second is never used.
    std::vector<DeviceInfo> list = {
        record("chipset", "0000:00:01.1", "", {{"chipset.class_name", "pci_bridge"}, {"chipset.name", "Bridge"}}),
        record("chipset", "0000:00:00.0", "",
               {{"chipset.class_name", "host_bridge"}, {"chipset.vendor_id", "0x1022"},
                {"chipset.device_id", "0x1480"}, {"chipset.vendor_name", "AMD"}, {"chipset.name", "Root Complex"}}),
        record("chipset", "0000:40:00.0", "", {{"chipset.class_name", "host_bridge"}, {"chipset.name", "Second"}}),
    };
    list = runMotherboard(readertest::machineRoot(), std::move(list));
    // The three chipset entries remain and the board is appended after them, giving four.
    ASSERT_EQ(list.size(), 4u);
    const DeviceInfo& board = list.back();
    const std::map<std::string, std::string> expected = {
        {"motherboard.board_name", "ROG STRIX X570-E GAMING"},
        {"motherboard.board_asset_tag", "Default string"},
        {"motherboard.product_version", "System Version"},
        {"motherboard.bios_date", "04/27/2022"},
        {"motherboard.chassis_type", "3"},
        {"motherboard.chassis_type_name", "Desktop"},
        {"motherboard.chipset_vendor_id", "0x1022"},
        {"motherboard.chipset_device_id", "0x1480"},
        {"motherboard.chipset_vendor", "AMD"},
        {"motherboard.chipset_name", "Root Complex"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(getParameterValue(board, key), value) << key;
}

TEST(MotherboardCollector, CountsAlarmClassesInTestOrder) {
    // An alarm key is counted by the first class word it contains; one with
    // none still counts in the total. Flags come from a chip folder here, all
    // of labelled inputs.
    testutil::TempTree tree;
    tree.write("sys/class/hwmon/hwmon1/in1_label", "+12V\n");
    tree.write("sys/class/hwmon/hwmon1/power1_label", "PSU\n");
    tree.write("sys/class/hwmon/hwmon1/temp2_label", "SYSTIN\n");
    tree.write("sys/class/hwmon/hwmon1/in1_input", "1000\n");
    tree.write("sys/class/hwmon/hwmon1/in1_alarm", "1\n");
    tree.write("sys/class/hwmon/hwmon1/curr1_input", "500\n");
    // A flag that does not read as a number is neither counted nor listed. power1_alarm reads 3,
    // so it counts as raised and is listed with its raw value.
    tree.write("sys/class/hwmon/hwmon1/curr1_alarm", "unavailable\n");
    tree.write("sys/class/hwmon/hwmon1/power1_input", "5000\n");
    tree.write("sys/class/hwmon/hwmon1/power1_alarm", "3\n");
    tree.write("sys/class/hwmon/hwmon1/temp2_input", "70000\n");
    tree.write("sys/class/hwmon/hwmon1/temp2_alarm", "1\n");
    const auto list = runMotherboard(tree.root().string(), {pending("nct6775", "superio", "/sys/class/hwmon/hwmon1")});
    const DeviceInfo& board = list.back();
    EXPECT_EQ(getParameterValue(board, "motherboard.voltage_alarm_count"), "1");
    EXPECT_EQ(getParameterValue(board, "motherboard.current_alarm_count"), "0");
    EXPECT_EQ(getParameterValue(board, "motherboard.power_alarm_count"), "1");
    EXPECT_EQ(getParameterValue(board, "motherboard.temp_alarm_count"), "1");
    EXPECT_EQ(getParameterValue(board, "motherboard.alarm_count"), "3");
    // The list comes out ordered by key text (power, temperature, voltage), not in the order the
    // files were written (in1, curr1, power1, temp2).
    EXPECT_EQ(getParameterValue(board, "motherboard.alarms"),
              "nct6775.motherboard.power.power1.alarm=3, nct6775.motherboard.temperature.temp2.alarm=1, "
              "nct6775.motherboard.voltage.in1.alarm=1");
}

TEST(MotherboardCollector, ClassCountsTakeOnlyFlagsOfLabelledConnectedInputs) {
    // Unlabelled inputs keep the limits the firmware left in the chip, and an
    // open temperature input reads -128, 127 or 255: their flags are listed but
    // not counted in the classes the rating reads. A labelled rail counts.
    struct Case {
        // Each case holds the label shown by SCOPED_TRACE, the files written into hwmon1, a subset
        // of count keys to check, and the expected alarms text. That text is unavailable when no
        // flag is raised.
        const char* what;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> counts;
        std::string alarms;
    } cases[] = {
        {"unlabelled in6 past the firmware maximum",
         {{"in6_input", "1200"}, {"in6_max", "1000"}, {"in6_alarm", "1"}},
         {{"motherboard.voltage_alarm_count", "0"}, {"motherboard.alarm_count", "1"}},
         "nct6798.motherboard.voltage.in6.alarm=1"},
        {"labelled +12V rail",
         {{"in1_input", "10900"}, {"in1_label", "+12V"}, {"in1_alarm", "1"}},
         {{"motherboard.voltage_alarm_count", "1"}, {"motherboard.alarm_count", "1"}},
         "nct6798.motherboard.voltage.in1.alarm=1"},
        {"labelled VBAT with its flag down",
         {{"in8_input", "3200"}, {"in8_label", "VBAT"}, {"in8_alarm", "0"}},
         {{"motherboard.voltage_alarm_count", "0"}, {"motherboard.alarm_count", "0"}},
         "unavailable"},
        {"open labelled temperature inputs",
         {{"temp5_input", "127000"}, {"temp5_label", "AUXTIN1"}, {"temp5_alarm", "1"},
          {"temp6_input", "-128000"}, {"temp6_label", "AUXTIN2"}, {"temp6_alarm", "1"},
          {"temp7_input", "255000"}, {"temp7_label", "AUXTIN3"}, {"temp7_alarm", "1"}},
         {{"motherboard.temp_alarm_count", "0"}, {"motherboard.alarm_count", "3"}},
         "nct6798.motherboard.temperature.temp5.alarm=1, nct6798.motherboard.temperature.temp6.alarm=1, "
         "nct6798.motherboard.temperature.temp7.alarm=1"},
        {"connected labelled temperature at 127.5",
         {{"temp5_input", "127500"}, {"temp5_label", "SYSTIN"}, {"temp5_alarm", "1"}},
         {{"motherboard.temp_alarm_count", "1"}},
         "nct6798.motherboard.temperature.temp5.alarm=1"},
        {"latched chassis intrusion",
         {{"intrusion0_alarm", "1"}},
         {{"motherboard.intrusion_alarm", "1"}, {"motherboard.voltage_alarm_count", "0"},
          {"motherboard.temp_alarm_count", "0"}, {"motherboard.power_alarm_count", "0"}},
         "nct6798.motherboard.intrusion.intrusion0.alarm=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh TempTree so that no files carry over from one case to the next.
        // Cases that check in6 and in1 would otherwise see each other's flags.
        testutil::TempTree tree;
        for (const auto& [file, text] : c.files) tree.write("sys/class/hwmon/hwmon1/" + file, text + "\n");
        const auto list =
            runMotherboard(tree.root().string(), {pending("nct6798", "superio", "/sys/class/hwmon/hwmon1")});
        const DeviceInfo& board = list.back();
        // Only the keys a case names are checked. Keys left out, such as alarm_count in the
        // intrusion case, are not asserted.
        for (const auto& [key, value] : c.counts) EXPECT_EQ(getParameterValue(board, key), value) << key;
        EXPECT_EQ(getParameterValue(board, "motherboard.alarms"), c.alarms);
    }
}
