/*
 * Tests how hwmon chip folders are folded into one motherboard record: ordering pending entries
 * before handover, filling a primary and a secondary superio chip, and filling ACPI thermal chips.
 * The superio tests read chip folders inside the desktop fixture or TempTree folders, and the ACPI
 * test uses TempTree folders. The primary chip writes plain kind words, labelled channels and
 * limit keys. The secondary writes kind words with a _chipname suffix and no limits, so the
 * primary's limits must survive a later secondary fill. Fixed key sets, such as twelve pwm keys
 * per chip and eight limit keys per temperature channel, appear even when files are absent.
 */
#include "hardware/motherboard_fold.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hardware/fixture_tree.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::valuesOf;
using testutil::valuesWithPrefix;

namespace {

// Paths of chip hwmon folders inside the desktop fixture tree.
const std::string kNct = testutil::desktopRoot() + "/sys/devices/platform/nct6775.656/hwmon/hwmon1";
const std::string kIte = testutil::desktopRoot() + "/sys/devices/platform/it87.2624/hwmon/hwmon2";
const std::string kAcpi = testutil::desktopRoot() + "/sys/devices/virtual/thermal/thermal_zone0/hwmon3";

DeviceInfo pending(const std::string& name, const std::string& kind) {
    DeviceInfo d;
    d.kind = "motherboard_hwmon_pending";
    d.name = name;
    if (!kind.empty()) d.setParameter("_hwmon.kind", kind);
    return d;
}

TEST(MotherboardFold, HandoverOrderPutsAcpiEntriesLastAndKeepsTheRest) {
    std::vector<DeviceInfo> entries{pending("acpitz", "acpi"), pending("nct6798", "superio"),
                                    pending("acpi2", "acpi"), pending("nokind", ""), pending("it8792", "superio")};
    // stable_sort keeps input order among equal entries, so only the acpi entries move behind the
    // others. nct6798, nokind and it8792 keep their relative order, and so do acpitz and acpi2.
    std::stable_sort(entries.begin(), entries.end(), handoverOrderBefore);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"nct6798", "nokind", "it8792", "acpitz", "acpi2"}));
}

TEST(MotherboardFold, PrimaryAndSecondarySuperioChips) {
    DeviceInfo mb;
    // The primary fill (false) runs first and the secondary (true) writes into the same record, so
    // later checks show which keys the secondary may and may not overwrite.
    fillSuperioIntoMotherboard(mb, kNct, "nct6798", false);
    fillSuperioIntoMotherboard(mb, kIte, "it8792", true);
    const auto v = valuesOf(mb);

    EXPECT_EQ(v.at("motherboard.name"), "nct6798");
    EXPECT_EQ(v.at("motherboard.nct6798.name"), "nct6798");
    EXPECT_EQ(v.at("motherboard.nct6798.chip"), "nct6798");
    EXPECT_EQ(v.at("motherboard.it8792.name"), "it8792");

    // Primary chip: plain kind words, labelled channels, limits by stem.
    EXPECT_EQ(v.at("motherboard.temp.systin.input"), "38000");
    EXPECT_EQ(v.at("motherboard.temp.systin.label"), "SYSTIN");
    EXPECT_EQ(v.at("motherboard.temp.systin.chip"), "nct6798");
    EXPECT_EQ(v.count("motherboard.temp.cputin.input"), 0u);  // empty value: no value keys
    EXPECT_EQ(v.at("motherboard.voltage.vbat.input"), "3296");
    EXPECT_EQ(v.at("motherboard.voltage.vbat.label"), "VBAT");
    EXPECT_EQ(v.at("motherboard.voltage.in0.input"), "912");
    EXPECT_EQ(v.at("motherboard.fan.fan1.input"), "1180");
    EXPECT_EQ(v.at("motherboard.fan.fan2.input"), "0");
    // A temperature stem yields eight limit keys whether or not the limit files exist; the same
    // holds for temp2, whose input is empty.
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.temperature.temp1.").size(), 8u);
    EXPECT_EQ(v.at("motherboard.temperature.temp1.max"), "80000");
    EXPECT_EQ(v.at("motherboard.temperature.temp1.type"), "4");
    EXPECT_EQ(v.at("motherboard.temperature.temp1.min"), "unavailable");
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.temperature.temp2.").size(), 8u);  // limits even for an empty input
    EXPECT_EQ(v.at("motherboard.voltage.in7.alarm"), "1");
    // The raised flag of the labelled VBAT input names its rail, so the alarm
    // counts take it in; the nine limits beside it.
    EXPECT_EQ(v.at("motherboard.voltage.in7.alarm.label"), "VBAT");
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.voltage.in7.").size(), 10u);
    EXPECT_EQ(v.count("motherboard.voltage.in0.alarm.label"), 0u);  // unlabelled, flag down
    EXPECT_EQ(v.at("motherboard.fan.fan1.pulses"), "2");
    EXPECT_EQ(v.at("motherboard.fan.fan1.div"), "unavailable");

    // Both intrusion channels are reported, the one with no value as "unavailable", while no beep
    // key is written for intrusion.
    EXPECT_EQ(v.at("motherboard.intrusion.intrusion0.alarm"), "1");
    EXPECT_EQ(v.at("motherboard.intrusion.intrusion0.alarm.chip"), "nct6798");
    EXPECT_EQ(v.at("motherboard.intrusion.intrusion1.alarm"), "unavailable");
    EXPECT_EQ(v.count("motherboard.intrusion.intrusion0.beep"), 0u);
    // Chip-wide vrm and alarms values carry a sibling .chip key naming the chip that supplied
    // them.
    EXPECT_EQ(v.at("motherboard.vrm.cpu0_vid"), "1200");
    EXPECT_EQ(v.at("motherboard.vrm.cpu0_vid.chip"), "nct6798");
    EXPECT_EQ(v.at("motherboard.beep_enable"), "0");
    EXPECT_EQ(v.at("motherboard.alarms"), "0");
    EXPECT_EQ(v.at("motherboard.alarms.chip"), "nct6798");

    // Exactly pwm1..pwm3 with four keys each; pwm4 is never read.
    const std::map<std::string, std::string> primaryPwm{
        {"motherboard.fan.pwm1", "128"},
        {"motherboard.fan.pwm1.enable", "5"},
        {"motherboard.fan.pwm1.freq", "25000"},
        {"motherboard.fan.pwm1.auto_channels_temp", "unavailable"},
        {"motherboard.fan.pwm2", "255"},
        {"motherboard.fan.pwm2.enable", "1"},
        {"motherboard.fan.pwm2.freq", "unavailable"},
        {"motherboard.fan.pwm2.auto_channels_temp", "unavailable"},
        {"motherboard.fan.pwm3", "unavailable"},
        {"motherboard.fan.pwm3.enable", "unavailable"},
        {"motherboard.fan.pwm3.freq", "unavailable"},
        {"motherboard.fan.pwm3.auto_channels_temp", "unavailable"}};
    // Compares the whole pwm prefix, so a stray pwm4 key or a missing placeholder fails the test.
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.fan.pwm"), primaryPwm);

    // Secondary chip: suffix on the value kind, no limit keys of its own.
    EXPECT_EQ(v.at("motherboard.fan_it8792.fan1.input"), "950");
    EXPECT_EQ(v.at("motherboard.fan_it8792.fan1.chip"), "it8792");
    EXPECT_EQ(v.at("motherboard.temp_it8792.temp1.input"), "41000");
    EXPECT_EQ(v.at("motherboard.voltage_it8792.in0.input"), "1020");
    // The secondary also gets its twelve pwm keys, under fan_it8792.
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.fan_it8792.pwm").size(), 12u);
    EXPECT_EQ(v.at("motherboard.fan_it8792.pwm1"), "80");
    EXPECT_EQ(v.at("motherboard.fan_it8792.pwm3.auto_channels_temp"), "unavailable");
    EXPECT_EQ(v.at("motherboard.temperature.temp1.max"), "80000");  // the secondary's 127000 did not land here
    // No key anywhere contains temperature_it8792, matching the zero limit keys that
    // addLabeledHwmonLimits gives that kind.
    for (const auto& [key, value] : v) EXPECT_EQ(key.find("temperature_it8792"), std::string::npos) << key;
}

// An existing but empty folder gives three keys besides the twelve pwm placeholders. A folder that
// does not exist is handled the same way, without throwing.
TEST(MotherboardFold, SuperioFolderWithoutFilesStillGetsTheTwelvePwmKeys) {
    testutil::TempTree t;
    DeviceInfo mb;
    fillSuperioIntoMotherboard(mb, t.root(), "nct6775", false);
    EXPECT_EQ(valuesWithPrefix(mb, "motherboard.fan.pwm").size(), 12u);
    EXPECT_EQ(mb.parameters.size(), 3u + 12u);
    DeviceInfo gone;
    fillSuperioIntoMotherboard(gone, t.path("vanished"), "nct6775", true);  // no throw, same keys
    EXPECT_EQ(valuesWithPrefix(gone, "motherboard.fan_nct6775.pwm").size(), 12u);
}

// An ACPI chip contributes only temperature channels under acpi_temperature, plus its alarms
// value; the in0 and fan1 files in the folder are ignored. The one temperature channel gets all
// eight limit keys: crit is read and seven are placeholders.
TEST(MotherboardFold, AcpiChipGivesTemperaturesOnly) {
    testutil::TempTree t;
    t.write("temp1_input", "27800");
    t.write("temp1_crit", "105000");
    t.write("in0_input", "900");
    t.write("fan1_input", "800");
    t.write("alarms", "2");
    DeviceInfo mb;
    fillAcpiThermalIntoMotherboard(mb, t.root(), "acpitz");
    std::map<std::string, std::string> want{
        {"motherboard.acpi_temperature.name", "acpitz"},
        {"motherboard.acpi_temperature.chip", "acpitz"},
        {"motherboard.acpi_temperature.alarms", "2"},
        {"motherboard.acpi_temperature.temperature.temp1.input", "27800"},
        {"motherboard.acpi_temperature.temperature.temp1.chip", "acpitz"},
        {"motherboard.acpi_temperature.temperature.temp1.crit", "105000"}};
    for (const char* l : {"min", "max", "lcrit", "alarm", "beep", "offset", "type"})
        want[std::string("motherboard.acpi_temperature.temperature.temp1.") + l] = "unavailable";
    EXPECT_EQ(valuesOf(mb), want);

    // A second ACPI chip folded later wins on the shared keys.
    testutil::TempTree u;
    u.write("temp1_input", "30000");
    // The second fill overwrites the values it reads, such as input and name. Its missing crit
    // file leaves the earlier 105000 in place, because limits are ensured rather than set.
    fillAcpiThermalIntoMotherboard(mb, u.root(), "acpi");
    EXPECT_EQ(valuesOf(mb).at("motherboard.acpi_temperature.temperature.temp1.input"), "30000");
    EXPECT_EQ(valuesOf(mb).at("motherboard.acpi_temperature.name"), "acpi");
    EXPECT_EQ(valuesOf(mb).at("motherboard.acpi_temperature.temperature.temp1.crit"), "105000");  // ensure keeps it
}

}  // namespace
