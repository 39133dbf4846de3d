// Process records as JSON and grouped per executable.
#include "sources/process_json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/json_text.h"
#include "app/root_path.h"
#include "app/temp_stage.h"
#include "sources/linux_process_info.h"

namespace {

using nlohmann::json;

ProcessData process(std::uint32_t pid, const std::string& exe, const std::string& name = "p") {
    ProcessData r;
    r.pid = pid;
    r.ppid = 1;
    r.exePath = exe;
    r.name = name;
    r.state = "S";
    r.user = "alice";
    return r;
}

TEST(ProcessJson, PerExecutableGroupsOfTheFixtureMatchTheGoldenFile) {
    const std::string fixtures = std::string(TALVORO_FIXTURES_DIR) + "/processes";
    rootfs::ScopedRoot root(fixtures + "/basic");
    // The arguments are 100 clock ticks per second and 4 CPUs, as in the reader tests. The lookup
    // names only uids 0 and 1000. For any other uid it returns false, and the reader then shows
    // the id in decimal.
    LinuxProcessInfo reader(100, 4, [](std::uint32_t uid, std::string& name) {
        if (uid == 0) name = "root";
        if (uid == 1000) name = "alice";
        return uid == 0 || uid == 1000;
    });
    std::vector<ProcessData> records;
    // Builds a record with only the identity fields set, so each test assigns just the numbers it
    // checks. Every record gets ppid 1, state "S" and user alice.
    ASSERT_TRUE(reader.doCollectAll(records, ProcessFilter{{}, {"*"}}));
    const json actual = doAggregateByExePath(records, "cpu");
    json golden;
    ASSERT_TRUE(jsontext::parse(talvoro_test::slurp(fixtures + "/basic-by-executable.json"), golden));
    // On a mismatch, the actual object is printed with an indent of 2, so it can be read side by
    // side with the golden file.
    EXPECT_EQ(actual, golden) << jsontext::dump(actual, 2);
}

TEST(ProcessJson, NoRecordsIsAnEmptyObject) {
    // No records gives an empty object, not null or an array.
    EXPECT_EQ(doAggregateByExePath({}, "cpu"), json::object());
}

// Traced sums: cpu 1.5 + 2.25 = 3.75, rss 100 + 200 = 300, vmsize 3000, threads 5, minor faults 12
// and rchar 30. Uptime is the larger value, 900. The gpu and io flags are true because one member
// has them set.
TEST(ProcessJson, OneExecutableIsOneGroupWithSums) {
    ProcessData a = process(10, "/usr/bin/srv");
    a.cpuPercent = 1.5f;
    a.rssKB = 100;
    a.vmsizeKB = 1000;
    a.swapKB = 1;
    a.threads = 2;
    a.minorFaults = 5;
    a.rchar = 10;
    a.readBps = 0.12345;
    a.uptimeSec = 50;
    a.gpuMemoryMB = 0;
    ProcessData b = process(11, "/usr/bin/srv");
    b.cpuPercent = 2.25f;
    b.rssKB = 200;
    b.vmsizeKB = 2000;
    b.threads = 3;
    b.minorFaults = 7;
    b.rchar = 20;
    b.readBps = 0.0001;
    b.uptimeSec = 900;
    b.gpuMemoryMB = 64;
    b.hasGpuInfo = true;
    b.ioAvailable = true;
    b.cancelledWriteBytes = 99;
    // A record with a different path makes a second group, which shows that groups are keyed by
    // exe path.
    const json all = doAggregateByExePath({a, b, process(12, "/usr/bin/other")}, "cpu");
    ASSERT_EQ(all.size(), 2u);
    const json& g = all.at("/usr/bin/srv");
    EXPECT_EQ(g.at("count"), 2);
    EXPECT_EQ(g.at("name"), "srv");
    EXPECT_EQ(g.at("exe_path"), "/usr/bin/srv");
    EXPECT_DOUBLE_EQ(g.at("cpu_percent").get<double>(), 3.75);
    EXPECT_EQ(g.at("memory_kb"), (json{{"rss", 300}, {"swap", 1}, {"vmsize", 3000}}));
    EXPECT_EQ(g.at("threads"), 5);
    EXPECT_EQ(g.at("page_faults").at("minor"), 12);
    EXPECT_EQ(g.at("uptime_sec"), 900);  // the oldest member
    EXPECT_EQ(g.at("gpu_memory_mb"), 64);
    EXPECT_EQ(g.at("has_gpu_info"), true);
    EXPECT_EQ(g.at("io").at("available"), true);
    EXPECT_EQ(g.at("io").at("rchar"), 30);
    // Group io omits cancelled_write_bytes, although each process's io still carries it (see the
    // pid 11 check).
    EXPECT_EQ(g.at("io").count("cancelled_write_bytes"), 0u);
    // 0.12345 + 0.0001 = 0.12355 is rounded to three decimals, giving 0.124. Per-process rates
    // keep full precision.
    EXPECT_DOUBLE_EQ(g.at("io").at("read_bps").get<double>(), 0.124);  // the group's sum, rounded
    ASSERT_EQ(g.at("processes").size(), 2u);
    EXPECT_EQ(g.at("processes")[0].at("pid"), 10);
    EXPECT_EQ(g.at("processes")[1].at("pid"), 11);
    EXPECT_DOUBLE_EQ(g.at("processes")[0].at("io").at("read_bps").get<double>(), 0.12345);  // not rounded
    EXPECT_EQ(g.at("processes")[1].at("io").at("cancelled_write_bytes"), 99);
    // These key counts pin the schema: adding or dropping a field in a group, a process or its io
    // changes them.
    EXPECT_EQ(g.size(), 14u);
    EXPECT_EQ(g.at("processes")[0].size(), 16u);
    EXPECT_EQ(g.at("processes")[0].at("io").size(), 12u);
}

// With an empty exe path, the process name is the key and exe_path is null. A process with the
// same name but a real path forms its own group.
TEST(ProcessJson, ProcessesWithoutPathAreGroupedByName) {
    const json all = doAggregateByExePath(
        {process(1, "", "kworker"), process(2, "", "kworker"), process(3, "/usr/bin/kworker", "kworker")}, "cpu");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("kworker").at("count"), 2);
    EXPECT_TRUE(all.at("kworker").at("exe_path").is_null());
    EXPECT_TRUE(all.at("kworker").at("processes")[0].at("exe_path").is_null());
    EXPECT_EQ(all.at("/usr/bin/kworker").at("count"), 1);
}

// The name is whatever follows the last '/' or '\\'. A path without a separator is its own name,
// and a trailing separator leaves the name empty.
TEST(ProcessJson, GroupNameIsTheLastPathComponent) {
    const json all = doAggregateByExePath(
        {process(1, "/opt/a b/tool"), process(2, "C:\\apps\\win.exe"), process(3, "plain"), process(4, "/trail/")},
        "cpu");
    EXPECT_EQ(all.at("/opt/a b/tool").at("name"), "tool");
    EXPECT_EQ(all.at("C:\\apps\\win.exe").at("name"), "win.exe");
    EXPECT_EQ(all.at("plain").at("name"), "plain");
    EXPECT_EQ(all.at("/trail/").at("name"), "");
}

TEST(ProcessJson, Rounding) {
    struct Case {
        float cpu;
        double expected;
    };
    // Values are rounded to three decimals: 12.34567 becomes 12.346, 0.0005f becomes 0.001 and
    // 0.0004f becomes 0.
    for (const Case& c : {Case{12.34567f, 12.346}, Case{0.0005f, 0.001}, Case{0.0004f, 0.0}, Case{100.0f, 100.0}}) {
        ProcessData r = process(1, "/x");
        r.cpuPercent = c.cpu;
        r.gpuEnginePercent = c.cpu;
        const json one = doProcessToJSON(r);
        EXPECT_DOUBLE_EQ(one.at("cpu_percent").get<double>(), c.expected) << c.cpu;
        // A whole value such as 100 is still stored as a float, never as an integer.
        EXPECT_TRUE(one.at("cpu_percent").is_number_float());
        EXPECT_DOUBLE_EQ(one.at("gpu_engine_percent").get<double>(), c.expected) << c.cpu;
    }
}

// Both records produce the key "/usr/bin/x". Whichever group comes later in the sort order
// replaces the earlier one in the object.
TEST(ProcessJson, SameKeyKeepsTheGroupLaterInGroupOrder) {
    // A process without a path whose name equals another group's path.
    ProcessData withPath = process(1, "/usr/bin/x");
    ProcessData named = process(2, "", "/usr/bin/x");
    withPath.cpuPercent = 5;
    named.cpuPercent = 1;
    // Sorting by cpu puts the cpu-5 group first, so the nameless group (cpu 1) comes later and its
    // pid 2 wins.
    EXPECT_EQ(doAggregateByExePath({withPath, named}, "cpu").at("/usr/bin/x").at("processes")[0].at("pid"), 2);
    withPath.cpuPercent = 0;
    // Now the nameless group (cpu 1) sorts ahead of the path group (cpu 0), so the path group is
    // later and pid 1 wins.
    EXPECT_EQ(doAggregateByExePath({withPath, named}, "cpu").at("/usr/bin/x").at("processes")[0].at("pid"), 1);
    // By path: no path (empty) sorts first, so the path's group comes later and stays.
    EXPECT_EQ(doAggregateByExePath({withPath, named}, "pid").at("/usr/bin/x").at("processes")[0].at("pid"), 1);
    // The same result with the inputs swapped shows that the order comes from the sort, not from
    // the input order.
    EXPECT_EQ(doAggregateByExePath({named, withPath}, "pid").at("/usr/bin/x").at("processes")[0].at("pid"), 1);
}

TEST(ProcessJson, BytesThatAreNotUtf8StillSerialise) {
    ProcessData r = process(1, "/usr/bin/bad\xff", "na\xc3me");
    r.user = "\xfe";
    // The second record has no path, so its key is its name, which is a cut-off byte sequence.
    const json all = doAggregateByExePath({r, process(2, "", "\xe2\x82")}, "cpu");
    std::string text;
    // By default nlohmann's dump throws on invalid UTF-8, so passing here shows the strings were
    // already replaced when the object was built.
    ASSERT_NO_THROW(text = all.dump());
    // The invalid byte is replaced in the key as well as in the values.
    EXPECT_EQ(all.count("/usr/bin/bad\xef\xbf\xbd"), 1u);
    EXPECT_EQ(all.at("/usr/bin/bad\xef\xbf\xbd").at("processes")[0].at("name"), "na\xef\xbf\xbdme");
    EXPECT_EQ(all.count("\xef\xbf\xbd"), 1u);
}

}  // namespace
