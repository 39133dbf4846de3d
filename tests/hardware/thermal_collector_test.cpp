/*
 * Runs the thermal part of SystemInfoCollector against fixture and temporary trees installed as
 * the root, and checks its records. Thermal zones come first, then hwmon chips, and motherboard
 * chips are handed over as motherboard_hwmon_pending records carrying only their kind and class
 * folder. Other tests exercise isSuperioChip and isChipOnPciDevice case by case and check missing
 * or broken folders. They also check the natural name order in which namesBefore and listDirectory
 * put numbered folders, which decides which chip comes first.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/root_path.h"
#include "hardware/dir_entries.h"
#include "hardware/fixture_tree.h"
#include "hardware/superio_detect.h"
#include "hardware/system_info.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::valuesOf;

namespace {

std::vector<DeviceInfo> collectThermal() {
    std::vector<DeviceInfo> out;
    SystemInfoCollector(SystemInfoCollectorOptions{}).collectThermalInfo(out);
    return out;
}

TEST(ThermalCollector, DesktopFixtureZones) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto out = collectThermal();
    const DeviceInfo* zone0 = testutil::findRecord(out, "thermal_zone", "thermal_zone0");
    const DeviceInfo* zone1 = testutil::findRecord(out, "thermal_zone", "thermal_zone1");
    ASSERT_TRUE(zone0 && zone1);
    EXPECT_EQ(valuesOf(*zone0), (std::map<std::string, std::string>{{"thermal.type", "acpitz"},
                                                                     {"thermal.temp_millicelsius", "27800"},
                                                                     {"thermal.mode", "enabled"},
                                                                     {"thermal.policy", "step_wise"},
                                                                     {"thermal.trip_point_0_temp", "105000"},
                                                                     {"thermal.trip_point_0_type", "critical"},
                                                                     {"thermal.trip_point_0_hyst", "unavailable"}}));
    // A file the zone lacks reads as "unavailable" and does not drop the key, as with
    // trip_point_0_hyst above.
    EXPECT_EQ(valuesOf(*zone1).at("thermal.policy"), "unavailable");
    for (const auto& d : out) EXPECT_NE(d.name, "cooling_device0");
    // Zones come before the chips.
    EXPECT_EQ(out[0].kind, "thermal_zone");
    EXPECT_EQ(out[1].kind, "thermal_zone");
    // Two zones plus six chip records: the four handed-over chips, coretemp and the graphics
    // card's chip; the cooling device adds none.
    EXPECT_EQ(out.size(), 2u + 6u);
}

TEST(ThermalCollector, DesktopFixtureCoretempRecordHasTheExactKeySet) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto out = collectThermal();
    const DeviceInfo* coretemp = testutil::findRecord(out, "hwmon", "hwmon0");
    ASSERT_TRUE(coretemp);
    // A labelled input gets a second key built from its label in lower case with spaces as
    // underscores, so "Package id 0" gives hwmon.temp.package_id_0.input.
    std::map<std::string, std::string> want{
        {"hwmon.name", "coretemp"},
        {"hwmon.temp1_input", "45000"},
        {"hwmon.temp1_label", "Package id 0"},
        {"hwmon.temp.package_id_0.input", "45000"},
        {"hwmon.temp2_input", "43000"},
        {"hwmon.temp2_label", "Core 0"},
        {"hwmon.temp.core_0.input", "43000"},
        {"hwmon.temperature.temp1.max", "80000"},
        {"hwmon.temperature.temp1.crit", "100000"},
        {"hwmon.temperature.temp2.max", "80000"},
        {"hwmon.temperature.temp2.crit", "100000"}};
    // Each temperature stem also lists every limit file it lacks as "unavailable", so the key set
    // does not depend on which limits the fixture provides.
    for (const char* stem : {"temp1", "temp2"})
        for (const char* l : {"min", "lcrit", "alarm", "beep", "offset", "type"})
            want[std::string("hwmon.temperature.") + stem + "." + l] = "unavailable";
    EXPECT_EQ(valuesOf(*coretemp), want);
}

TEST(ThermalCollector, DesktopFixtureHandsOverMotherboardChipsOnly) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto out = collectThermal();
    std::map<std::string, std::map<std::string, std::string>> handed;
    for (const auto& d : out)
        if (d.kind == "motherboard_hwmon_pending") {
            // Handed-over records have an empty id and give the class folder as seen inside the
            // root, not the real temporary path.
            EXPECT_TRUE(d.id.empty());
            handed[d.name] = valuesOf(d);
        }
    const std::map<std::string, std::map<std::string, std::string>> want{
        {"nct6798", {{"_hwmon.kind", "superio"}, {"_hwmon.dir", "/sys/class/hwmon/hwmon1"}}},
        {"it8792", {{"_hwmon.kind", "superio"}, {"_hwmon.dir", "/sys/class/hwmon/hwmon2"}}},
        {"acpitz", {{"_hwmon.kind", "acpi"}, {"_hwmon.dir", "/sys/class/hwmon/hwmon3"}}},
        {"fanhub", {{"_hwmon.kind", "superio"}, {"_hwmon.dir", "/sys/class/hwmon/hwmon5"}}}};
    EXPECT_EQ(handed, want);

    // The graphics card's chip (relative device link to a PCI function) stays a chip of its own.
    const DeviceInfo* card = testutil::findRecord(out, "hwmon", "hwmon4");
    ASSERT_TRUE(card);
    const auto v = valuesOf(*card);
    EXPECT_EQ(v.at("hwmon.name"), "radeon");
    EXPECT_EQ(v.at("hwmon.voltage.vddgfx.input"), "850");
    EXPECT_EQ(v.at("hwmon.power.power1.input"), "45000000");
    EXPECT_EQ(v.at("hwmon.fan.fan1.max"), "3300");
    EXPECT_EQ(v.at("hwmon.power.power1.max"), "unavailable");
}

class ChipClassification : public ::testing::Test {
protected:
    // A chip folder under /sys/devices/<parent>/hwmon/<hwmon>, linked from
    // /sys/class/hwmon and with an optional relative "device" link.
    std::filesystem::path chip(const std::string& hwmon, const std::string& parent, const std::string& name,
                               const std::vector<std::string>& inputs, bool deviceLink) {
        const std::string dir = "sys/devices/" + parent + "/hwmon/" + hwmon;
        t.write(dir + "/name", name + "\n");
        for (const auto& f : inputs) t.write(dir + "/" + f, "1000\n");
        if (deviceLink) {
            // The device link climbs three levels and names the parent's last part, so it resolves
            // to the parent itself: "platform/nct6775.656" gives "../../../nct6775.656". A parent
            // without a slash gives npos, which plus one wraps to zero and keeps the whole name.
            const std::string device = parent.substr(parent.rfind('/') + 1);
            t.symlink("../../../" + device, dir + "/device");
        }
        // The class entry is a relative link into sys/devices, as in sysfs, so the path handed to
        // the classifiers reaches the chip folder only through that link.
        t.symlink("../../devices/" + parent + "/hwmon/" + hwmon, "sys/class/hwmon/" + hwmon);
        return t.path("sys/class/hwmon/" + hwmon);
    }
    testutil::TempTree t;
};

TEST_F(ChipClassification, RulesInOrder) {
    rootfs::ScopedRoot root(t.root().string());
    struct Case {
        std::string hwmon, parent, name;
        std::vector<std::string> inputs;
        bool link;
        bool superio;
    };
    // Fields are folder, parent, name, inputs, device link and expected result. Names starting
    // with it8 or lm7 qualify without any input, coretemp is excluded despite an input, and chips
    // linked to a PCI function never count. A fan or voltage input qualifies another chip, a
    // temperature alone does not, and an empty name never does.
    const std::vector<Case> cases{
        {"hwmon0", "platform/nct6775.656", "nct6798", {"in0_input"}, true, true},
        {"hwmon1", "platform/it87.2624", "it8999", {}, true, true},               // prefix "it8"
        {"hwmon2", "platform/lm75.0", "lm75", {}, false, true},                   // prefix "lm7"
        {"hwmon3", "platform/coretemp.0", "coretemp", {"in0_input"}, true, false}, // excluded first
        {"hwmon4", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme", {"in0_input"}, true, false},
        {"hwmon5", "pci0000:00/0000:00:01.0/0000:01:00.0", "gfxcard", {"fan1_input", "in0_input"}, true, false},
        {"hwmon6", "virtual/hwmon", "fanhub", {"fan1_input"}, false, true},
        {"hwmon7", "virtual/hwmon2", "tempsensor", {"temp1_input"}, false, false},
        {"hwmon8", "platform/board.0", "boardmon", {"in1_input"}, true, true},   // link not to PCI
        {"hwmon9", "virtual/hwmon3", "", {"fan1_input"}, false, false},          // no name: never
    };
    for (const auto& c : cases) {
        const auto dir = chip(c.hwmon, c.parent, c.name, c.inputs, c.link);
        EXPECT_EQ(isSuperioChip(dir, c.name), c.superio) << c.hwmon << " " << c.name;
    }
    EXPECT_TRUE(isChipOnPciDevice(t.path("sys/class/hwmon/hwmon5")));
    EXPECT_FALSE(isChipOnPciDevice(t.path("sys/class/hwmon/hwmon8")));
}

// The root folder is named pci_root, so a check that looked for "pci" anywhere in the full path
// would misclassify this platform chip; only the part below the root counts.
TEST_F(ChipClassification, RootPathContainingPciDoesNotCount) {
    testutil::TempTree outer;
    const std::string rootDir = (outer.root() / "pci_root").string();
    std::filesystem::create_directories(rootDir);
    rootfs::ScopedRoot root(rootDir);
    const std::string dir = rootDir + "/sys/devices/platform/board.0/hwmon/hwmon0";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(rootDir + "/sys/devices/platform/board.0");
    std::ofstream(dir + "/fan1_input") << "900\n";
    std::filesystem::create_symlink("../../../board.0", dir + "/device");
    EXPECT_FALSE(isChipOnPciDevice(dir));
    EXPECT_TRUE(isSuperioChip(dir, "boardmon"));
}

TEST_F(ChipClassification, CollectorHandOverAndRecordDetails) {
    rootfs::ScopedRoot root(t.root().string());
    chip("hwmon0", "virtual/thermal/thermal_zone0", "acpitz", {"temp1_input"}, false);
    // Both chips are named acpitz: the one with only a temperature input is handed over as acpi,
    // and the one that also has a fan input as superio.
    chip("hwmon1", "virtual/thermal/thermal_zone1", "acpitz", {"temp1_input", "fan1_input"}, false);
    const std::string odd = "sys/devices/virtual/hwmon9/hwmon/hwmon2";
    // Chip hwmon2 is built with no name, then its files are overwritten with blank and odd
    // contents to check which keys the record keeps.
    chip("hwmon2", "virtual/hwmon9", "", {}, false);
    t.write(odd + "/name", "\n");
    t.write(odd + "/temp1_input", "\n");
    t.write(odd + "/intrusion0_alarm", "0\n");
    t.write(odd + "/intrusion1_alarm", "");
    t.write(odd + "/intrusion0_beep", "1\n");
    t.write(odd + "/cpu0_vid", "1100\n");
    t.write(odd + "/cpu1_vid", "");
    t.write(odd + "/beep_enable", "1\n");
    t.write(odd + "/pname", "board\n");
    t.write(odd + "/vrm", "\n");
    t.write(odd + "/pwm1", "128\n");
    t.write(odd + "/temp_input", "5\n");
    const auto out = collectThermal();
    // No thermal class folder exists here, so the three records are the two handed-over chips and
    // hwmon2.
    ASSERT_EQ(out.size(), 3u);
    std::map<std::string, std::string> kinds;
    for (const auto& d : out)
        if (d.kind == "motherboard_hwmon_pending") kinds[getParameterValue(d, "_hwmon.dir")] = getParameterValue(d, "_hwmon.kind");
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"/sys/class/hwmon/hwmon0", "acpi"},
                                                          {"/sys/class/hwmon/hwmon1", "superio"}}));
    const DeviceInfo* rec = testutil::findRecord(out, "hwmon", "hwmon2");
    ASSERT_TRUE(rec);
    // A blank name and an empty intrusion alarm read as unavailable, while an empty cpu1_vid, a
    // blank vrm, pwm1, temp_input and intrusion0_beep add no key.
    std::map<std::string, std::string> want{{"hwmon.name", "unavailable"},
                                            {"hwmon.intrusion.intrusion0.alarm", "0"},
                                            {"hwmon.intrusion.intrusion1.alarm", "unavailable"},
                                            {"hwmon.vrm.cpu0_vid", "1100"},
                                            {"hwmon.beep_enable", "1"},
                                            {"hwmon.pname", "board"}};
    for (const char* l : {"min", "max", "lcrit", "crit", "alarm", "beep", "offset", "type"})
        want[std::string("hwmon.temperature.temp1.") + l] = "unavailable";  // limits even for an empty input
    EXPECT_EQ(valuesOf(*rec), want);
}

TEST(ThermalCollector, MissingOrBrokenFoldersGiveNothingAndNeverThrow) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    EXPECT_TRUE(collectThermal().empty());
    // Files standing where the class folders should be must also give nothing and throw nothing.
    t.write("sys/class/hwmon", "not a folder");
    t.write("sys/class/thermal", "not a folder");
    EXPECT_TRUE(collectThermal().empty());
}

}  // namespace

TEST(ThermalCollector, ChipsComeInTheNumericOrderOfTheirFolders) {
    // Made in an order no file system lists by: the first Super I/O chip by
    // number is the motherboard's primary chip wherever the tree lives.
    testutil::TempTree t;
    for (const char* folder : {"hwmon10", "hwmon2", "hwmon9", "hwmon1"}) {
        // folder + 5 skips "hwmon", so the names become it8710, it872, it879 and it871. All are
        // Super I/O by their it8 prefix, and each, having a fan input, is handed over.
        t.write(std::string("sys/class/hwmon/") + folder + "/name", std::string("it87") + (folder + 5) + "\n");
        t.write(std::string("sys/class/hwmon/") + folder + "/fan1_input", "900\n");
    }
    rootfs::ScopedRoot root(t.root().string());
    std::vector<std::string> folders;
    for (const DeviceInfo& d : collectThermal()) folders.push_back(d.parameters.at("_hwmon.dir").value);
    EXPECT_EQ(folders, (std::vector<std::string>{"/sys/class/hwmon/hwmon1", "/sys/class/hwmon/hwmon2",
                                                 "/sys/class/hwmon/hwmon9", "/sys/class/hwmon/hwmon10"}));
}

TEST(DirectoryListing, NaturalNameOrder) {
    // Digit runs compare by value, so hwmon2 precedes hwmon10, and on equal values the run with
    // fewer digits comes first (a1 before a01). Equal names are not before each other, a name that
    // is a prefix of another comes first, and over-long digit runs still compare as larger
    // numbers.
    const struct {
        const char* a;
        const char* b;
        bool before;
    } cases[] = {
        {"hwmon2", "hwmon10", true},   {"hwmon10", "hwmon2", false}, {"hwmon1", "hwmon1", false},
        {"cpu9", "cpu10", true},       {"cpu", "cpu0", true},        {"cpufreq", "cpu0", false},
        {"in7_input", "in10_input", true}, {"temp1_input", "temp1_label", true},
        {"a01", "a1", false},          {"a1", "a01", true},          {"a1b", "a01c", true},
        {"0000:03:00.0", "0000:03:00.1", true},
        {"hwmon", "hwmon0", true},     {"", "a", true},              {"a", "", false},
        {"x18446744073709551616", "x9", false},  // digit runs longer than any integer
    };
    for (const auto& c : cases) EXPECT_EQ(namesBefore(c.a, c.b), c.before) << c.a << " < " << c.b;

    testutil::TempTree t;
    // The folders are made out of order; listDirectory must return them in natural order, with
    // cooling_device0 first by its letters.
    for (const char* name : {"thermal_zone10", "cooling_device0", "thermal_zone2", "thermal_zone1"}) t.mkdir(name);
    std::vector<std::string> names;
    for (const DirEntry& e : listDirectory(t.root())) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"cooling_device0", "thermal_zone1", "thermal_zone2", "thermal_zone10"}));
}
