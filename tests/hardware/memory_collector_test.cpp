/*
 * Runs the memory collector against three roots: the desktop fake root, an empty temporary root
 * filled step by step, and the live machine. collectMemoryInfo appends after whatever the vector
 * already holds: a global memory record, one numa_node record per node folder, then an io_pressure
 * record. The temporary-root test rewrites files between calls under one ScopedRoot, so each
 * collectMemory call sees the files written so far. The live test compares totals with the free
 * command and skips when free cannot run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "app/root_path.h"
#include "hardware/fixture_tree.h"
#include "hardware/system_info.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::valuesOf;
using testutil::valuesWithPrefix;

namespace {

// Uses a fresh vector and a fresh default collector, so the result depends only on the current
// root's files.
std::vector<DeviceInfo> collectMemory() {
    std::vector<DeviceInfo> out;
    SystemInfoCollector(SystemInfoCollectorOptions{}).collectMemoryInfo(out);
    return out;
}

TEST(MemoryCollector, DesktopFixtureRecordsAndKeys) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    std::vector<DeviceInfo> out(1);  // earlier content stays untouched
    out[0].kind = "earlier";
    SystemInfoCollector(SystemInfoCollectorOptions{}).collectMemoryInfo(out);
    // One earlier record plus four appended: memory, two NUMA nodes and io_pressure.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].kind, "earlier");
    EXPECT_EQ(out[1].kind, "memory");
    EXPECT_EQ(out[1].name, "global");
    EXPECT_EQ(out[2].kind, "numa_node");
    EXPECT_EQ(out[3].kind, "numa_node");
    EXPECT_EQ(out[4].kind, "io_pressure");
    EXPECT_EQ(out[4].name, "global");

    const auto m = valuesOf(out[1]);
    // Values keep their unit suffix as read, such as " kB"; kbNumber below strips it for numeric
    // comparison.
    EXPECT_EQ(m.at("memory.memtotal"), "32594236 kB");
    EXPECT_EQ(m.at("memory.active_anon_"), "2012344 kB");
    EXPECT_EQ(m.at("memory.hugepages_total"), "0");
    EXPECT_EQ(m.at("memory.swap_devices_count"), "1");
    EXPECT_EQ(m.at("memory.pressure.some.avg10"), "0.10");
    EXPECT_EQ(m.at("memory.pressure.full.total"), "1111");
    // Only these vmstat counters appear under the prefix; pswpin is reported as "unavailable"
    // rather than being dropped.
    EXPECT_EQ(valuesWithPrefix(out[1], "memory.vmstat."),
              (std::map<std::string, std::string>{{"memory.vmstat.nr_dirty", "12"},
                                                  {"memory.vmstat.oom_kill", "0"},
                                                  {"memory.vmstat.pgfault", "12345"},
                                                  {"memory.vmstat.pgmajfault", "67"},
                                                  {"memory.vmstat.pgpgin", "1000"},
                                                  {"memory.vmstat.pswpin", "unavailable"}}));

    const DeviceInfo* node0 = testutil::findRecord(out, "numa_node", "node0");
    const DeviceInfo* node1 = testutil::findRecord(out, "numa_node", "node1");
    ASSERT_TRUE(node0 && node1);
    // Node keys carry the node number twice, once in the numa.node0 prefix and once in the
    // per-node meminfo name.
    EXPECT_EQ(valuesOf(*node0),
              (std::map<std::string, std::string>{{"numa.node0.node_0_memtotal", "16297118 kB"},
                                                  {"numa.node0.node_0_memfree", "10015616 kB"},
                                                  {"numa.node0.node_0_active_anon_", "1006172 kB"},
                                                  {"numa.node0.numastat.numa_hit", "1000"},
                                                  {"numa.node0.numastat.numa_miss", "0"},
                                                  {"numa.node0.numastat.local_node", "900"},
                                                  {"numa.node0.cpulist", "0-5"}}));
    // node1 has no cpulist value, so the key is still present, holding "unavailable".
    EXPECT_EQ(valuesOf(*node1).at("numa.node1.cpulist"), "unavailable");

    // io_pressure holds the eight some/full averages and totals, plus io.present set to "yes" when
    // the pressure data was read.
    EXPECT_EQ(valuesOf(out[4]), (std::map<std::string, std::string>{{"io.pressure.some.avg10", "3.00"},
                                                                     {"io.pressure.some.avg60", "2.00"},
                                                                     {"io.pressure.some.avg300", "1.00"},
                                                                     {"io.pressure.some.total", "9999"},
                                                                     {"io.pressure.full.avg10", "2.50"},
                                                                     {"io.pressure.full.avg60", "1.50"},
                                                                     {"io.pressure.full.avg300", "0.50"},
                                                                     {"io.pressure.full.total", "8888"},
                                                                     {"io.present", "yes"}}));
}

TEST(MemoryCollector, MissingAndMinimalFiles) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    {
        // With no files at all, the memory record still holds a swap device count of 0, and
        // io_pressure reports io.present as "no".
        const auto out = collectMemory();
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(valuesOf(out[0]), (std::map<std::string, std::string>{{"memory.swap_devices_count", "0"}}));
        EXPECT_EQ(valuesOf(out[1]), (std::map<std::string, std::string>{{"io.present", "no"}}));
    }
    // A header-only swaps file counts zero devices. In vmstat, a bare name makes no key and a name
    // with a trailing blank but no number gives "unavailable". nr_free_pages is not among the kept
    // counters.
    t.write("proc/swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    t.write("proc/vmstat", "pgfault\npgmajfault \nnr_free_pages 100\n");
    t.write("sys/devices/system/node/online", "0");
    t.write("sys/devices/system/node/possible", "0");
    const auto out = collectMemory();
    ASSERT_EQ(out.size(), 2u);  // no node folders: no NUMA record
    const auto m = valuesOf(out[0]);
    EXPECT_EQ(m.at("memory.swap_devices_count"), "0");
    EXPECT_EQ(m.count("memory.vmstat.pgfault"), 0u);  // no blank: no key
    EXPECT_EQ(m.at("memory.vmstat.pgmajfault"), "unavailable");
    EXPECT_EQ(m.count("memory.vmstat.nr_free_pages"), 0u);

    // Swap devices are counted as the lines after the header, so two entries give 2.
    t.write("proc/swaps", "Filename\tType\n/a partition\n/b file\n");
    EXPECT_EQ(valuesOf(collectMemory()[0]).at("memory.swap_devices_count"), "2");
}

// Parses the text before the first space, turning "32594236 kB" into 32594236. A value without a
// space is parsed whole, and std::stoull throws on text such as "unavailable".
std::uint64_t kbNumber(const std::string& value) { return std::stoull(value.substr(0, value.find(' '))); }

// free reads /proc/meminfo too: totals agree on the live machine.
TEST(MemoryCollector, LiveTotalsAgreeWithFree) {
    // LC_ALL=C keeps the labels "Mem:" and "Swap:" untranslated for the parser below, and -k
    // reports in kibibytes to match the kB values.
    FILE* pipe = ::popen("LC_ALL=C free -k 2>/dev/null", "r");
    if (!pipe) GTEST_SKIP() << "popen failed";
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) text += buf;
    // A nonzero exit status or empty output skips the test rather than failing it.
    if (::pclose(pipe) != 0 || text.empty()) GTEST_SKIP() << "free not available";
    std::uint64_t memTotal = 0;
    std::uint64_t swapTotal = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string label;
        words >> label;
        // The first number after the label is the total column; a line without it leaves the total
        // at 0.
        if (label == "Mem:") words >> memTotal;
        if (label == "Swap:") words >> swapTotal;
    }
    const auto out = collectMemory();
    ASSERT_GE(out.size(), 2u);
    const auto m = valuesOf(out[0]);
    EXPECT_EQ(kbNumber(m.at("memory.memtotal")), memTotal);
    EXPECT_EQ(kbNumber(m.at("memory.swaptotal")), swapTotal);
    // io_pressure must be the last appended record on the live machine as well.
    EXPECT_EQ(out.back().kind, "io_pressure");
}

}  // namespace
