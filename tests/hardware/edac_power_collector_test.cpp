/*
 * Runs the system collectors against three roots and checks the records they append: the
 * checked-in desktop fake root, an empty temporary root, and a root path that does not exist. Each
 * test installs its root with a rootfs::ScopedRoot held for the test body, so every collector call
 * inside reads from that root. The EDAC test checks both record order and per-row keys. The
 * power-supply test checks that each supply gets 24 keys, with "unavailable" as the placeholder.
 * The remaining tests check empty output and that setOptions replaces the whole option set.
 */
#include <gtest/gtest.h>

#include "app/root_path.h"
#include "hardware/fixture_tree.h"
#include "hardware/system_info.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::valuesOf;

namespace {

// Builds a new collector from default options on every call, so no collector state carries over
// between collect calls in one test.
SystemInfoCollector collector() { return SystemInfoCollector(SystemInfoCollectorOptions{}); }

TEST(EdacCollector, RowsComeBeforeTheirController) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    std::vector<DeviceInfo> out;
    collector().collectEdacInfo(out);
    ASSERT_EQ(out.size(), 3u);  // dimm0 and rank0 make no record
    // Both csrow records must precede their controller: positions 0 and 1 are rows and position 2
    // is the mc0 controller record.
    EXPECT_EQ(out[0].kind, "edac_csrow");
    EXPECT_EQ(out[1].kind, "edac_csrow");
    EXPECT_EQ(out[2].kind, "edac");
    EXPECT_EQ(out[2].name, "mc0");
    const DeviceInfo* row1 = testutil::findRecord(out, "edac_csrow", "mc0_csrow1");
    ASSERT_TRUE(row1);
    // valuesOf flattens the parameters into a name-to-value map, so any extra key or differing
    // value in the row record fails this comparison.
    EXPECT_EQ(valuesOf(*row1), (std::map<std::string, std::string>{{"edac.csrow.mc_index", "mc0"},
                                                                     {"edac.csrow.index", "1"},
                                                                     {"edac.csrow.ce_count", "3"},
                                                                     {"edac.csrow.ue_count", "0"},
                                                                     {"edac.csrow.size_mb", "16384"},
                                                                     {"edac.csrow.mem_type", "Unbuffered-DDR4"},
                                                                     {"edac.csrow.dev_type", "x8"},
                                                                     {"edac.csrow.edac_mode", "SECDED"}}));
    EXPECT_TRUE(testutil::findRecord(out, "edac_csrow", "mc0_csrow0"));
    const auto mc = valuesOf(out[2]);
    // The controller record has exactly nine keys; mem_type is present with the placeholder
    // "unavailable" rather than omitted.
    EXPECT_EQ(mc.size(), 9u);
    EXPECT_EQ(mc.at("edac.ce_count"), "3");
    EXPECT_EQ(mc.at("edac.max_location"), "memory 3 csrow 1");
    EXPECT_EQ(mc.at("edac.mem_type"), "unavailable");
}

TEST(PowerSupplyCollector, EverySupplyHasItsTwentyFourKeys) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    std::vector<DeviceInfo> out;
    collector().collectPowerSupplyInfo(out);
    ASSERT_EQ(out.size(), 2u);
    const DeviceInfo* ac = testutil::findRecord(out, "power_supply", "AC");
    const DeviceInfo* bat = testutil::findRecord(out, "power_supply", "BAT0");
    ASSERT_TRUE(ac && bat);
    const auto a = valuesOf(*ac);
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a.at("power.name"), "AC");
    EXPECT_EQ(a.at("power.type"), "Mains");
    EXPECT_EQ(a.at("power.online"), "1");
    // Counts placeholder values: with name, type and online set, the remaining 21 of AC's 24 keys
    // must be "unavailable".
    int unavailable = 0;
    for (const auto& [k, v] : a) unavailable += v == "unavailable";
    EXPECT_EQ(unavailable, 21);
    const auto b = valuesOf(*bat);
    EXPECT_EQ(b.size(), 24u);
    EXPECT_EQ(b.at("power.capacity"), "87");
    EXPECT_EQ(b.at("power.serial_number"), "1234");
    EXPECT_EQ(b.at("power.temp"), "unavailable");
    // BAT0 also has 24 keys but no power.capacity_level, so the key count matches between supplies
    // while the key sets differ.
    EXPECT_EQ(b.count("power.capacity_level"), 0u);
}

// An empty temporary root has neither EDAC nor power-supply folders, and both collectors then
// append nothing.
TEST(EdacPowerCollectors, NothingWithoutTheirFolders) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    std::vector<DeviceInfo> out;
    collector().collectEdacInfo(out);
    collector().collectPowerSupplyInfo(out);
    EXPECT_TRUE(out.empty());
}

// setOptions replaces the whole option struct: enableSlow returns to its default true although p
// never set it, so fields are not merged with the earlier options.
TEST(CollectorOptions, SetOptionsResetsTheSchedule) {
    SystemInfoCollectorOptions o;
    o.enableSlow = false;
    o.fastMs = 5;
    SystemInfoCollector c(o);
    EXPECT_FALSE(c.getOptions().enableSlow);
    EXPECT_EQ(c.getOptions().fastMs, 5);
    SystemInfoCollectorOptions p;
    p.staticMs = 1;
    c.setOptions(p);
    EXPECT_TRUE(c.getOptions().enableSlow);
    EXPECT_EQ(c.getOptions().staticMs, 1);
}

// Every collector on a root that does not exist: defaults, no exception.
TEST(Collectors, VanishedRootGivesDefaultsWithoutThrowing) {
    // Against a missing root, only cpu, memory and io_pressure records appear, in that order;
    // thermal, EDAC and power supply add nothing.
    rootfs::ScopedRoot root("/nonexistent/talvoro-root");
    std::vector<DeviceInfo> out;
    const auto c = collector();
    EXPECT_NO_THROW(c.collectCpuInfo(out));
    EXPECT_NO_THROW(c.collectMemoryInfo(out));
    EXPECT_NO_THROW(c.collectThermalInfo(out));
    EXPECT_NO_THROW(c.collectEdacInfo(out));
    EXPECT_NO_THROW(c.collectPowerSupplyInfo(out));
    ASSERT_EQ(out.size(), 3u);  // cpu, memory, io_pressure
    EXPECT_EQ(out[0].kind, "cpu");
    EXPECT_EQ(out[1].kind, "memory");
    EXPECT_EQ(out[2].kind, "io_pressure");
}

}  // namespace
