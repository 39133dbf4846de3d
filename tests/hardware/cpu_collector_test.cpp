/*
 * Tests the processor part of SystemInfoCollector against a fixture tree, throwaway temporary
 * trees and the running machine. Each test points file reads at a root through rootfs::ScopedRoot
 * and calls collectCpuInfo via collectCpu. The result is one processor-wide record of kind cpu
 * followed by cpu_core records. Usage percentages come from the difference between the current
 * /proc/stat sample and the one kept in the process-wide cpuSampleHistory, so the fixture empties
 * that history around each test. Later tests check which files are reread on every call and which
 * are read once while the online processor list stays the same.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/cpu_times.h"
#include "hardware/fixture_tree.h"
#include "hardware/system_info.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::valuesOf;
using testutil::valuesWithPrefix;

namespace {

// A new collector with default options is built on every call, so whatever survives from one call
// to the next, such as the previous sample or facts read once, lives outside the collector object.
std::vector<DeviceInfo> collectCpu() {
    std::vector<DeviceInfo> out;
    SystemInfoCollector(SystemInfoCollectorOptions{}).collectCpuInfo(out);
    return out;
}

class CpuCollector : public ::testing::Test {
protected:
    // Clearing the shared history stops an earlier test's stat sample from turning this test's
    // first call into a usage figure.
    void SetUp() override { cpuSampleHistory() = CpuSampleHistory{}; }
    // Cleared again so later tests, including those outside this fixture, start with no sample.
    void TearDown() override { cpuSampleHistory() = CpuSampleHistory{}; }
};

TEST(CpuUsage, ComputeFromTwoSamples) {
    CpuTimes a;
    a.user = 1000;
    a.idle = 5000;
    a.iowait = 50;
    CpuTimes b = a;
    b.idle += 50;
    b.iowait += 50;
    b.user += 100;
    // Total grows by 200 (user 100, idle 50, iowait 50) and idle plus iowait by 100, so 100 of 200
    // ticks are busy, 50 percent; iowait therefore counts as idle time.
    EXPECT_DOUBLE_EQ(computeCpuUsagePercent(a, b), 50.0);
    // Equal samples give a zero total delta, reported as -1, the no-figure value; a shrinking
    // total gives the same.
    EXPECT_EQ(computeCpuUsagePercent(a, a), -1.0);  // no time passed
    EXPECT_EQ(computeCpuUsagePercent(b, a), -1.0);  // went back
    CpuTimes idleOnly = a;
    idleOnly.idle += 100;
    EXPECT_DOUBLE_EQ(computeCpuUsagePercent(a, idleOnly), 0.0);
    CpuTimes busy = a;
    busy.system += 100;
    EXPECT_DOUBLE_EQ(computeCpuUsagePercent(a, busy), 100.0);
    // Idle counter reset: the idle delta counts as 0.
    CpuTimes reset = a;
    // The total goes from 6050 to 11050 while idle falls from 5000 to 0; the negative idle delta
    // is taken as 0, so all 5000 ticks count as busy, 100 percent.
    reset.idle = 0;
    reset.user += 10000;
    EXPECT_DOUBLE_EQ(computeCpuUsagePercent(a, reset), 100.0);
    // Idle grew more than the total (another counter went back): no figure.
    CpuTimes odd = a;
    // The total rises by only 50 while idle rises by 100; idle time above the total yields no
    // figure, which formatPercent shows as "unavailable".
    odd.idle += 100;
    odd.user -= 50;
    EXPECT_EQ(formatPercent(computeCpuUsagePercent(a, odd)), "unavailable");
}

TEST(CpuUsage, ParseStatLines) {
    // The name is the first word and the numbers follow in a fixed order; the eighth number,
    // steal, is 8 here, and the extra numbers after it are accepted.
    const auto ok = parseCpuTimesLine("cpu3 1 2 3 4 5 6 7 8 9 10");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "cpu3");
    EXPECT_EQ(ok->second.steal, 8u);
    // Rejected in turn: only seven numbers, a first word other than cpu, a non-numeric field, a
    // value beyond 64 bits, a negative value, and a line with no numbers.
    for (const char* bad : {"cpu3 1 2 3 4 5 6 7", "intr 1 2 3 4 5 6 7 8", "cpu 1 2 3 x 5 6 7 8",
                            "cpu 99999999999999999999999 2 3 4 5 6 7 8", "cpu -1 2 3 4 5 6 7 8", "cp"})
        EXPECT_FALSE(parseCpuTimesLine(bad)) << bad;
}

TEST_F(CpuCollector, DesktopFixtureProcessorRecord) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto out = collectCpu();
    // The fixture has 12 processors, so 13 records: the processor-wide one first, then one per
    // processor.
    ASSERT_EQ(out.size(), 13u);
    const auto v = valuesOf(out[0]);
    EXPECT_EQ(out[0].kind, "cpu");
    EXPECT_EQ(out[0].name, "global");
    // cpu.usage_percent is "unavailable" because SetUp emptied the history, so this call holds the
    // only sample.
    const std::map<std::string, std::string> expected{
        {"cpu.online_list", "0-11"},
        {"cpu.online_count", "12"},
        {"cpu.present_list", "0-11"},
        {"cpu.present_count", "12"},
        {"cpu.model_name", "Example(R) Core(TM) i5-12600K"},
        {"cpu.vendor_id", "GenuineIntel"},
        {"cpu.cpu_family", "6"},
        {"cpu.model", "151"},
        {"cpu.stepping", "2"},  // the first processor block wins
        {"cpu.microcode", "0x2c"},
        {"cpu.bogomips", "7372.80"},
        {"cpu.loadavg_1m", "0.52"},
        {"cpu.loadavg_5m", "0.58"},
        {"cpu.loadavg_15m", "0.59"},
        {"cpu.runnable_entities", "2/1024"},
        {"cpu.last_pid", "43210"},
        {"cpu.time.user", "1000"},
        {"cpu.time.nice", "20"},
        {"cpu.time.system", "300"},
        {"cpu.time.idle", "5000"},
        {"cpu.time.iowait", "50"},
        {"cpu.time.irq", "10"},
        {"cpu.time.softirq", "5"},
        {"cpu.time.steal", "0"},
        {"cpu.context_switches", "987654"},
        {"cpu.processes_forked", "4321"},
        {"cpu.processes_running", "3"},
        {"cpu.processes_blocked", "1"},
        {"cpu.interrupts_total", "123456"},
        {"cpu.usage_percent", "unavailable"},
        {"cpu.socket_count", "1"},
        {"cpu.cache_summary", "L1:Data:48K, L1:Instruction:32K, L2:Unified:1280K, L3:Unified:20480K"},
        {"cpu.vulnerability.meltdown", "Not affected"},
        {"cpu.vulnerability.spectre_v2", "Mitigation: Enhanced / Automatic IBRS"},
        {"cpu.vulnerability.spec_store_bypass", "unavailable"},
        {"cpu.pressure.some.avg10", "1.50"},
        {"cpu.pressure.some.total", "123456"},
        {"cpu.pressure.full.avg300", "0.00"},
        {"cpu.frequency_boost", "unavailable"},
        {"cpu.intel_pstate.no_turbo", "0"},
        {"cpu.intel_pstate.max_perf_pct", "100"},
        {"cpu.intel_pstate.min_perf_pct", "8"},
        {"cpu.intel_pstate.num_pstates", "46"},
        {"cpu.intel_pstate.turbo_pct", "35"},
        {"cpu.intel_pstate.max_pstate", "unavailable"},
        {"cpu.intel_pstate.turbo_pstate", "unavailable"},
        {"cpu.package_throttle_count_total", "11"},
        {"cpu.core_throttle_count_total", "21"},
    };
    // Only the listed keys are checked here; the prefix counts below catch any extra pressure or
    // vulnerability keys.
    for (const auto& [key, want] : expected) {
        ASSERT_TRUE(v.count(key)) << key;
        EXPECT_EQ(v.at(key), want) << key;
    }
    EXPECT_EQ(valuesWithPrefix(out[0], "cpu.pressure.").size(), 8u);
    EXPECT_EQ(valuesWithPrefix(out[0], "cpu.vulnerability.").size(), 3u);
    EXPECT_TRUE(v.count("kernel.release"));
    EXPECT_TRUE(v.count("cpu.flags"));
}

TEST_F(CpuCollector, DesktopFixtureProcessorRecordsInNameOrder) {
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto out = collectCpu();
    std::vector<std::string> names;
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_EQ(out[i].kind, "cpu_core");
        names.push_back(out[i].name);
    }
    // Records follow the string order of the directory names, so cpu10 and cpu11 come before cpu2.
    EXPECT_EQ(names, (std::vector<std::string>{"cpu0", "cpu1", "cpu10", "cpu11", "cpu2", "cpu3", "cpu4", "cpu5",
                                               "cpu6", "cpu7", "cpu8", "cpu9"}));
    const auto cpu0 = valuesOf(out[1]);
    EXPECT_EQ(cpu0.at("cpu_core.id"), "0");
    EXPECT_EQ(cpu0.at("cpu_core.usage_percent"), "unavailable");
    EXPECT_EQ(cpu0.at("cpu_core.online"), "unavailable");  // cpu0 has no "online" file
    EXPECT_EQ(cpu0.at("cpu_core.cpuinfo_cur_freq_khz"), "3700000");
    EXPECT_EQ(cpu0.at("cpu_core.scaling_governor"), "powersave");
    EXPECT_EQ(cpu0.at("cpu_core.thread_siblings_list"), "0-1");
    EXPECT_EQ(cpu0.at("cpu_core.package_throttle_max_time"), "20");
    // An empty idle state directory gives nine keys in the test below, so 18 here means two idle
    // states.
    EXPECT_EQ(valuesWithPrefix(out[1], "cpu_core.idle.").size(), 18u);
    EXPECT_EQ(cpu0.at("cpu_core.idle.state1.name"), "C1E");
    EXPECT_EQ(cpu0.at("cpu_core.idle.state0.desc"), "CPUIDLE CORE POLL IDLE");

    // Because of that name order, cpu10 is the third processor record, out[3].
    const auto cpu10 = valuesOf(out[3]);
    EXPECT_EQ(cpu10.at("cpu_core.id"), "10");
    EXPECT_EQ(cpu10.at("cpu_core.online"), "1");
    EXPECT_EQ(cpu10.at("cpu_core.cpuinfo_cur_freq_khz"), "unavailable");
    EXPECT_EQ(cpu10.at("cpu_core.package_throttle_count"), "unavailable");
    EXPECT_EQ(cpu10.at("cpu_core.core_throttle_count"), "unavailable");
    // Unlike the throttle counts, which read "unavailable" when missing, the max-time key is left
    // out entirely when its file is absent.
    EXPECT_EQ(cpu10.count("cpu_core.package_throttle_max_time"), 0u);
    EXPECT_TRUE(valuesWithPrefix(out[3], "cpu_core.idle.").empty());
}

TEST_F(CpuCollector, UsageFromTwoStatSamples) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    // First sample: processor-wide total 6050, cpu0 total 3025.
    t.write("proc/stat", "cpu  1000 0 0 5000 50 0 0 0\ncpu0 500 0 0 2500 25 0 0 0\n");
    auto first = collectCpu();
    ASSERT_EQ(first.size(), 2u);
    // With no earlier sample neither record can give a figure.
    EXPECT_EQ(valuesOf(first[0]).at("cpu.usage_percent"), "unavailable");
    EXPECT_EQ(valuesOf(first[1]).at("cpu_core.usage_percent"), "unavailable");

    t.write("proc/stat", "cpu  1100 0 0 5050 100 0 0 0\ncpu0 500 0 0 2600 25 0 0 0\ncpu1 1 0 0 1 0 0 0 0\n");
    auto second = collectCpu();
    ASSERT_EQ(second.size(), 3u);
    // Processor-wide, the total goes from 6050 to 6250 and idle plus iowait from 5050 to 5150, so
    // 100 of 200 ticks are busy, 50.00; cpu0 gained only idle ticks, 0.00.
    EXPECT_EQ(valuesOf(second[0]).at("cpu.usage_percent"), "50.00");
    EXPECT_EQ(valuesOf(second[1]).at("cpu_core.usage_percent"), "0.00");
    EXPECT_EQ(valuesOf(second[2]).at("cpu_core.usage_percent"), "unavailable");  // newly online

    // The same sample again: no time passed.
    auto third = collectCpu();
    // The history now holds the second sample, so repeating it gives a zero delta and no figure;
    // each call therefore replaces the stored sample.
    EXPECT_EQ(valuesOf(third[0]).at("cpu.usage_percent"), "unavailable");
}

TEST_F(CpuCollector, EmptyAndHostileFilesGiveDefaults) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    {
        const auto out = collectCpu();  // nothing at all under the root
        // With no files at all, only the processor-wide record is produced.
        ASSERT_EQ(out.size(), 1u);
        const auto v = valuesOf(out[0]);
        EXPECT_EQ(v.at("cpu.online_count"), "unavailable");
        EXPECT_EQ(v.at("cpu.microcode"), "unavailable");
        EXPECT_EQ(v.at("cpu.socket_count"), "unavailable");
        EXPECT_EQ(v.at("cpu.cache_summary"), "unavailable");
        EXPECT_EQ(v.at("cpu.package_throttle_count_total"), "unavailable");
        EXPECT_EQ(v.at("cpu.frequency_boost"), "unavailable");
        // Load-average and stat keys are omitted rather than marked "unavailable" when their files
        // are missing.
        EXPECT_EQ(v.count("cpu.loadavg_1m"), 0u);
        EXPECT_EQ(v.count("cpu.time.user"), 0u);
    }
    t.write("sys/devices/system/cpu/online", "0-2147483647");
    // Expanding 0-3 and 8-11 gives 4 plus 4, a present count of 8.
    t.write("sys/devices/system/cpu/present", "0-3,8-11");
    // Only two of the fields the load-average line needs, so no load-average keys come out.
    t.write("proc/loadavg", "0.1 0.2\n");
    // The cpu line has three numbers, and intr and ctxt carry none, so the time and interrupt keys
    // are left out; the cpu0 line is well formed.
    t.write("proc/stat", "cpu  1 2 3\nintr\nctxt \ncpu0 1 1 1 1 1 1 1 1\n");
    // The largest 64-bit unsigned value is accepted and summed as it is.
    t.write("sys/devices/system/cpu/cpu0/thermal_throttle/package_throttle_count", "18446744073709551615");
    t.write("sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count", "99999999999999999999999");
    t.write("sys/devices/system/cpu/cpu0/cpufreq/boost", "");  // not the processor-wide boost file
    t.write("sys/devices/system/cpu/cpufreq/boost", "1");
    // An idle state directory with no files in it still gives nine state0 keys.
    t.mkdir("sys/devices/system/cpu/cpu0/cpuidle/state0");
    const auto out = collectCpu();
    ASSERT_EQ(out.size(), 2u);
    const auto v = valuesOf(out[0]);
    EXPECT_EQ(v.at("cpu.online_count"), "1");  // too wide to be real: kept as one piece
    EXPECT_EQ(v.at("cpu.present_count"), "8");
    EXPECT_EQ(v.count("cpu.loadavg_1m"), 0u);
    EXPECT_EQ(v.count("cpu.time.user"), 0u);
    EXPECT_EQ(v.count("cpu.interrupts_total"), 0u);
    EXPECT_EQ(v.at("cpu.frequency_boost"), "1");
    // Without an intel_pstate directory its keys are omitted altogether.
    EXPECT_EQ(v.count("cpu.intel_pstate.no_turbo"), 0u);
    EXPECT_EQ(v.at("cpu.package_throttle_count_total"), "18446744073709551615");
    EXPECT_EQ(v.at("cpu.core_throttle_count_total"), "0");  // not a 64-bit number: left out
    EXPECT_EQ(valuesWithPrefix(out[1], "cpu_core.idle.state0.").size(), 9u);
}

TEST_F(CpuCollector, ThrottleSumsSaturateInsteadOfWrapping) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    t.write("proc/stat", "cpu0 1 1 1 1 1 1 1 1\ncpu1 1 1 1 1 1 1 1 1\n");
    for (const char* c : {"cpu0", "cpu1"})
        t.write(std::string("sys/devices/system/cpu/") + c + "/thermal_throttle/package_throttle_count",
                "18446744073709551000");
    const auto v = valuesOf(collectCpu()[0]);
    // The total stops at that maximum instead of wrapping round to a small number.
    EXPECT_EQ(v.at("cpu.package_throttle_count_total"), "18446744073709551615");
}

TEST_F(CpuCollector, TopologySummaryFollowsProcessorChanges) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    const std::string cpu = "sys/devices/system/cpu/";
    t.write(cpu + "online", "0");
    t.write(cpu + "cpu0/topology/physical_package_id", "0");
    t.write(cpu + "cpu0/cache/index0/level", "1");
    t.write(cpu + "cpu0/cache/index0/type", "Data");
    t.write(cpu + "cpu0/cache/index0/size", "32K");
    auto v = valuesOf(collectCpu()[0]);
    // A single physical package id gives one socket, and one cache index gives one summary entry.
    EXPECT_EQ(v.at("cpu.socket_count"), "1");
    EXPECT_EQ(v.at("cpu.cache_summary"), "L1:Data:32K");

    // cpu1 appears while the online list still reads 0, and both summaries take it in on the next
    // call.
    t.write(cpu + "cpu1/topology/physical_package_id", "1");  // a second socket appears
    t.write(cpu + "cpu1/cache/index0/level", "1");
    t.write(cpu + "cpu1/cache/index0/type", "Data");
    t.write(cpu + "cpu1/cache/index0/size", "48K");
    v = valuesOf(collectCpu()[0]);
    EXPECT_EQ(v.at("cpu.socket_count"), "2");
    // Cache entries from every processor are joined with ", " in processor order, without merging
    // equal types.
    EXPECT_EQ(v.at("cpu.cache_summary"), "L1:Data:32K, L1:Data:48K");

    // The new cache size is written together with a new online list, which the next test shows
    // makes the collector read fixed facts afresh.
    t.write(cpu + "online", "0-1");  // the online list changes too
    t.write(cpu + "cpu1/cache/index0/size", "64K");
    EXPECT_EQ(valuesOf(collectCpu()[0]).at("cpu.cache_summary"), "L1:Data:32K, L1:Data:64K");
}

// What the kernel fixes while the same processors are online is read once;
// what moves is read on every call. Each file below is rewritten between two
// calls: a fixed key keeps its first value, a moving one shows the new text.
TEST_F(CpuCollector, FixedFactsAreReadOnceAndMovingOnesEveryCall) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    const std::string cpu = "sys/devices/system/cpu/";
    struct File {
        const char* path;
        const char* key;
        bool wide;  // processor-wide record, else cpu0's
        const char* first;
        const char* second;
        bool moves;
    };
    // Model name, vulnerability text, maximum hardware frequency, core id and idle state names are
    // fixed. Current and scaling frequencies, sibling lists, idle counters, throttle counts, load
    // and stat times move.
    const File files[] = {
        {"proc/cpuinfo", "cpu.model_name", true, "model name\t: Old Name\n", "model name\t: New Name\n", false},
        {"sys/devices/system/cpu/vulnerabilities/mds", "cpu.vulnerability.mds", true, "SMT vulnerable",
         "SMT disabled", false},
        {"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "cpu_core.cpuinfo_max_freq_khz", false, "4000000",
         "5000000", false},
        {"sys/devices/system/cpu/cpu0/topology/core_id", "cpu_core.core_id", false, "0", "7", false},
        {"sys/devices/system/cpu/cpu0/cpuidle/state0/name", "cpu_core.idle.state0.name", false, "POLL", "C9", false},
        {"sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "cpu_core.scaling_cur_freq_khz", false, "800000",
         "3000000", true},
        {"sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_cur_freq", "cpu_core.cpuinfo_cur_freq_khz", false, "810000",
         "3100000", true},
        {"sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "cpu_core.scaling_max_freq_khz", false, "4000000",
         "2000000", true},
        {"sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "cpu_core.thread_siblings_list", false, "0-1",
         "0", true},
        {"sys/devices/system/cpu/cpu0/cpuidle/state0/usage", "cpu_core.idle.state0.usage", false, "10", "20", true},
        {"sys/devices/system/cpu/cpu0/cpuidle/state0/disable", "cpu_core.idle.state0.disable", false, "0", "1", true},
        {"sys/devices/system/cpu/cpu0/thermal_throttle/package_throttle_count", "cpu.package_throttle_count_total",
         true, "1", "5", true},
        {"proc/loadavg", "cpu.loadavg_1m", true, "0.10 0.20 0.30 1/100 42\n", "0.90 0.20 0.30 1/100 42\n", true},
        {"proc/stat", "cpu.time.user", true, "cpu  100 0 0 500 0 0 0 0\ncpu0 100 0 0 500 0 0 0 0\n",
         "cpu  200 0 0 600 0 0 0 0\ncpu0 200 0 0 600 0 0 0 0\n", true},
    };
    // Picks the processor-wide record or cpu0's, and returns "(absent)" for a missing key so at()
    // never throws and a missing key differs from "unavailable".
    const auto value = [](const std::vector<DeviceInfo>& out, const File& f) {
        const DeviceInfo& record = out.at(f.wide ? 0 : 1);
        const auto v = valuesOf(record);
        return v.count(f.key) ? v.at(f.key) : "(absent)";
    };
    t.write(cpu + "online", "0");
    for (const File& f : files) t.write(f.path, f.first);
    const auto first = collectCpu();
    ASSERT_EQ(first.size(), 2u);
    // The first call must see every file; otherwise the comparisons below would prove nothing.
    for (const File& f : files) {
        const std::string seen = value(first, f);
        EXPECT_TRUE(seen != "unavailable" && seen != "(absent)") << f.path;
    }

    for (const File& f : files) t.write(f.path, f.second);
    const auto second = collectCpu();
    ASSERT_EQ(second.size(), 2u);
    // Stat total goes from 600 to 800 and idle from 500 to 600, so 100 of 200 ticks are busy.
    EXPECT_EQ(valuesOf(second[0]).at("cpu.usage_percent"), "50.00");
    for (const File& f : files) {
        // Every file now holds new text: moving keys must differ from the first call, fixed keys
        // must still match it.
        if (f.moves)
            EXPECT_NE(value(second, f), value(first, f)) << f.path << " moves but was not read again";
        else
            EXPECT_EQ(value(second, f), value(first, f)) << f.path << " was read again";
    }

    // A new idle state (an idle driver loaded) is named at once.
    t.write(cpu + "cpu0/cpuidle/state1/name", "C1");
    // The online list is unchanged, yet the new state is reported, so idle state names are not
    // held fixed once a new state appears.
    EXPECT_EQ(valuesOf(collectCpu()[1]).at("cpu_core.idle.state1.name"), "C1");

    // A processor going on- or offline changes the SMT state in the mitigation
    // texts: everything fixed is read afresh.
    t.write(cpu + "online", "0-1");
    // With a different online list, each fixed key now shows the second text written above.
    const auto third = collectCpu();
    EXPECT_EQ(valuesOf(third[0]).at("cpu.model_name"), "New Name");
    EXPECT_EQ(valuesOf(third[0]).at("cpu.vulnerability.mds"), "SMT disabled");
    EXPECT_EQ(valuesOf(third[1]).at("cpu_core.core_id"), "7");
    EXPECT_EQ(valuesOf(third[1]).at("cpu_core.idle.state0.name"), "C9");
}

// A processor table that cannot be read is not remembered as empty.
TEST_F(CpuCollector, ProcessorTableMissingAtFirstIsReadWhenItAppears) {
    testutil::TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    t.write("sys/devices/system/cpu/online", "0");
    // With no cpuinfo file the model name is "unavailable" on this call.
    EXPECT_EQ(valuesOf(collectCpu()[0]).at("cpu.model_name"), "unavailable");
    t.write("proc/cpuinfo", "model name\t: Late Name\n");
    // The online list has not changed, yet the new file is read, so a failed read is not kept as a
    // fixed fact.
    EXPECT_EQ(valuesOf(collectCpu()[0]).at("cpu.model_name"), "Late Name");
}

// Runs cmd through the shell and collects its standard output; a failed popen or a nonzero status
// from pclose gives empty text, so a missing lscpu and a failing one look the same.
std::string runCommand(const std::string& cmd) {
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // pclose returns the command's wait status, nonzero when it could not run or exited with an
    // error.
    if (::pclose(pipe) != 0) return std::string();
    return out;
}

// Finds "field:" at the start of the text or of a line, skips white space after the colon and
// captures the rest of that line; field is a regex fragment, hence the escaped parentheses callers
// pass. No match gives empty text.
std::string lscpuField(const std::string& text, const std::string& field) {
    const std::regex re("(^|\n)" + field + ":\\s*([^\n]*)");
    std::smatch m;
    return std::regex_search(text, m, re) ? m[2].str() : std::string();
}

// lscpu reads the same fake /proc and /sys: identity and online processors agree.
TEST_F(CpuCollector, AgreesWithLscpuOnTheFixture) {
    // LC_ALL=C keeps lscpu's labels in the untranslated form matched below; --sysroot points it at
    // the same fixture, and its error output is discarded.
    const std::string text = runCommand("LC_ALL=C lscpu --sysroot '" + testutil::desktopRoot() + "' 2>/dev/null");
    // Empty output means lscpu is missing or failed, so the test is skipped rather than failed.
    if (text.empty()) GTEST_SKIP() << "lscpu not available";
    rootfs::ScopedRoot root(testutil::desktopRoot());
    const auto v = valuesOf(collectCpu()[0]);
    EXPECT_EQ(v.at("cpu.model_name"), lscpuField(text, "Model name"));
    EXPECT_EQ(v.at("cpu.vendor_id"), lscpuField(text, "Vendor ID"));
    EXPECT_EQ(v.at("cpu.stepping"), lscpuField(text, "Stepping"));
    EXPECT_EQ(v.at("cpu.online_list"), lscpuField(text, "On-line CPU\\(s\\) list"));
    // Anchoring at a line start keeps "CPU\(s\)" from matching inside "On-line CPU(s) list".
    EXPECT_EQ(v.at("cpu.online_count"), lscpuField(text, "CPU\\(s\\)"));
    EXPECT_EQ(v.at("cpu.socket_count"), lscpuField(text, "Socket\\(s\\)"));
}

TEST_F(CpuCollector, LiveMachineGivesRecordsAndUsage) {
    const auto first = collectCpu();
    // At least one processor record must follow the processor-wide one.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0].kind, "cpu");
    EXPECT_NE(valuesOf(first[0]).at("cpu.online_count"), "unavailable");
    EXPECT_NE(valuesOf(first[0]).at("cpu.model_name"), "");
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i].kind, "cpu_core");
    volatile double spin = 0;  // let some ticks pass
    // volatile keeps the compiler from removing the loop, so some clock ticks pass between the two
    // samples.
    for (int i = 0; i < 30000000; ++i) spin = spin + i;
    const auto second = collectCpu();
    const std::string usage = valuesOf(second[0]).at("cpu.usage_percent");
    // If no tick passed, the figure is still "unavailable"; otherwise it must lie between 0 and
    // 100.
    if (usage != "unavailable") {
        const double u = std::stod(usage);
        EXPECT_GE(u, 0.0);
        EXPECT_LE(u, 100.0);
    }
}

}  // namespace
