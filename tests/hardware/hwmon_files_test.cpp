/*
 * Tests the hwmon file helpers, each building its own files in a TempTree so results depend only
 * on what the test writes. The first helper parses an input file name into stem, prefix, value
 * kind, limit kind and channel index. Others write labelled value keys and limit keys into a
 * DeviceInfo, detect input files in a folder, and provide the chip-name tables. The expected
 * values show trailing newlines dropped from file contents and "unavailable" written for limits
 * whose file is absent.
 */
#include "hardware/hwmon_files.h"

#include <gtest/gtest.h>

#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::TempTree;

namespace {

// Table-driven: names with no index (temp_input), letters after the index (temp1a), kinds such as
// pwm, energy or humidity, and non-input suffixes all yield no description. Note that "in" maps to
// value kind voltage, while "temp" keeps value kind temp but gets limit kind temperature.
TEST(HwmonFiles, DescribeInputFileTable) {
    struct Case {
        std::string file;
        bool named;
        std::string stem, prefix, valueKind, limitKind, index;
    };
    const std::vector<Case> cases{
        {"temp2_input", true, "temp2", "temp", "temp", "temperature", "2"},
        {"fan1_input", true, "fan1", "fan", "fan", "fan", "1"},
        {"in0_input", true, "in0", "in", "voltage", "voltage", "0"},
        {"curr1_input", true, "curr1", "curr", "current", "current", "1"},
        {"power12_input", true, "power12", "power", "power", "power", "12"},
        {"freq1_input", true, "freq1", "freq", "frequency", "frequency", "1"},
        {"temp_input", false, "", "", "", "", ""},
        {"temp1a_input", false, "", "", "", "", ""},
        {"pwm1_input", false, "", "", "", "", ""},
        {"energy1_input", false, "", "", "", "", ""},
        {"humidity1_input", false, "", "", "", "", ""},
        {"fan_input", false, "", "", "", "", ""},
        {"_input", false, "", "", "", "", ""},
        {"temp1_max", false, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto d = describeHwmonInputFile(c.file);
        // The file name is streamed into each failure so the failing row can be identified; field
        // checks run only for accepted names.
        ASSERT_EQ(d.has_value(), c.named) << c.file;
        if (!d) continue;
        EXPECT_EQ(d->stem, c.stem);
        EXPECT_EQ(d->prefix, c.prefix);
        EXPECT_EQ(d->valueKind, c.valueKind);
        EXPECT_EQ(d->limitKind, c.limitKind);
        EXPECT_EQ(d->index, c.index);
    }
}

// Without a chip name, a value writes its raw file key and its label file key. It also writes a
// channel key built from the label, lowercased with spaces turned to underscores, or from the stem
// when there is no label. An input holding only a newline adds no keys.
TEST(HwmonFiles, LabeledValueWithoutChipWritesRawLabelAndChannelKeys) {
    TempTree t;
    t.write("temp1_input", "45000\n");
    t.write("temp1_label", "Package id 0\n");
    t.write("in0_input", "912");
    t.write("temp2_input", "\n");
    DeviceInfo d;
    addLabeledHwmonValue(d, "hwmon", "temp", t.root(), "temp1_input", "");
    addLabeledHwmonValue(d, "hwmon", "voltage", t.root(), "in0_input", "");
    addLabeledHwmonValue(d, "hwmon", "temp", t.root(), "temp2_input", "");  // empty: nothing
    const std::map<std::string, std::string> want{
        {"hwmon.temp1_input", "45000"},           {"hwmon.temp1_label", "Package id 0"},
        {"hwmon.temp.package_id_0.input", "45000"}, {"hwmon.in0_input", "912"},
        {"hwmon.voltage.in0.input", "912"}};
    std::map<std::string, std::string> got;
    for (const auto& [k, p] : d.parameters) got[k] = p.value;
    EXPECT_EQ(got, want);
}

TEST(HwmonFiles, LabeledValueWithChipWritesInputChipAndLabel) {
    TempTree t;
    t.write("in7_input", "3296");
    t.write("in7_label", "VBAT");
    t.write("fan1_input", "1200");
    DeviceInfo d;
    addLabeledHwmonValue(d, "motherboard", "voltage", t.root(), "in7_input", "nct6798");
    addLabeledHwmonValue(d, "motherboard", "fan_it8792", t.root(), "fan1_input", "it8792");
    std::map<std::string, std::string> got;
    for (const auto& [k, p] : d.parameters) got[k] = p.value;
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"motherboard.voltage.vbat.input", "3296"},
                                                       {"motherboard.voltage.vbat.chip", "nct6798"},
                                                       {"motherboard.voltage.vbat.label", "VBAT"},
                                                       {"motherboard.fan_it8792.fan1.input", "1200"},
                                                       {"motherboard.fan_it8792.fan1.chip", "it8792"}}));
}

// A temperature stem always yields eight limit keys: the two present files are read and the six
// absent ones become "unavailable".
TEST(HwmonFiles, LimitsCoverEveryLimitOfTheKindAndKeepEarlierValues) {
    TempTree t;
    t.write("temp1_max", "80000");
    t.write("temp1_crit", "100000\n");
    DeviceInfo d;
    addLabeledHwmonLimits(d, "hwmon", "temperature", "temp1", t.root());
    EXPECT_EQ(d.parameters.size(), 8u);
    EXPECT_EQ(getParameterValue(d, "hwmon.temperature.temp1.max"), "80000");
    EXPECT_EQ(getParameterValue(d, "hwmon.temperature.temp1.crit"), "100000");
    for (const char* l : {"min", "lcrit", "alarm", "beep", "offset", "type"})
        EXPECT_EQ(getParameterValue(d, std::string("hwmon.temperature.temp1.") + l), "unavailable") << l;

    // A missing limit file leaves an earlier value alone (ensure, not set).
    DeviceInfo e;
    e.setParameter("p.fan.fan1.min", "300");
    // fan1_min does not exist in t, so the earlier value 300 must survive the call.
    addLimitFile(e, "p.fan.fan1.min", t.root(), "fan1_min");
    EXPECT_EQ(getParameterValue(e, "p.fan.fan1.min"), "300");

    // Limit key counts per kind: temp and temperature both give eight, while the suffixed kind
    // temperature_it8792 and the unknown kind humidity give none.
    const std::vector<std::pair<std::string, std::size_t>> counts{
        {"temp", 8}, {"fan", 7}, {"voltage", 9}, {"current", 5}, {"power", 3}, {"frequency", 3},
        {"temperature_it8792", 0}, {"humidity", 0}};
    for (const auto& [kind, n] : counts) {
        DeviceInfo c;
        addLabeledHwmonLimits(c, "x", kind, "s1", t.root());
        EXPECT_EQ(c.parameters.size(), n) << kind;
    }
    DeviceInfo v;
    addLabeledHwmonLimits(v, "hwmon", "voltage", "in0", t.root());
    // parameters is ordered by key, so begin() is the alphabetically smallest voltage limit;
    // highest is among the nine voltage limit keys.
    EXPECT_EQ(v.parameters.begin()->first, "hwmon.voltage.in0.alarm");
    EXPECT_EQ(v.parameters.count("hwmon.voltage.in0.highest"), 1u);
}

// hasInputFiles needs a file name that starts with the prefix and also contains "_input". A folder
// that does not exist returns false instead of failing.
TEST(HwmonFiles, HasInputFilesMatchesPrefixAndInputAnywhere) {
    TempTree t;
    t.write("fan1_input", "1");
    t.write("intrusion0_alarm", "0");
    EXPECT_TRUE(hasInputFiles(t.root(), "fan"));
    EXPECT_FALSE(hasInputFiles(t.root(), "in"));  // "intrusion0_alarm" has no "_input"
    EXPECT_FALSE(hasInputFiles(t.path("missing"), "fan"));
}

// The table sizes are pinned at 39 excluded names and 100 known names, so adding or removing an
// entry must update these counts.
TEST(HwmonFiles, ChipNameTables) {
    EXPECT_EQ(excludedNonMotherboardNames().size(), 39u);
    EXPECT_EQ(motherboardSuperioKnownNames().size(), 100u);
    EXPECT_TRUE(excludedNonMotherboardNames().count("dell_smm"));
    EXPECT_TRUE(motherboardSuperioKnownNames().count("dell_smm_hwmon"));
    EXPECT_TRUE(motherboardSuperioKnownNames().count("nct6798"));
    // The prefix check is case-sensitive: "IT8792" fails while "it8999" passes. Bare or partial
    // family letters such as "it" and "lm6" are rejected.
    for (const char* yes : {"it8999", "lm75", "nct6000", "thmc99", "vt1"}) EXPECT_TRUE(isKnownSuperioPrefix(yes)) << yes;
    for (const char* no : {"it", "IT8792", "coretemp", "", "lm6"}) EXPECT_FALSE(isKnownSuperioPrefix(no)) << no;
}

}  // namespace
