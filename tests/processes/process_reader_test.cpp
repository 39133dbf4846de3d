// The process reader on fake /proc trees: parsing of the stat, status, exe and
// io files, selection by filter, rates between samples, and the caches that
// must forget ended processes.
#include "sources/linux_process_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/root_path.h"
#include "app/temp_stage.h"
#include "processes/proc_tree.h"

namespace {

namespace fs = std::filesystem;

// Fixture tree whose /proc the reader sees once a ScopedRoot points at it.
const std::string kBasic = std::string(TALVORO_FIXTURES_DIR) + "/processes/basic";

// The fixture machine's user database.
bool fixtureUsers(std::uint32_t uid, std::string& name) {
    // Only uids 0 and 1000 resolve. Any other uid returns false, and the reader then shows it in
    // decimal (1234 in the table).
    static const std::map<std::uint32_t, std::string> users = {{0, "root"}, {1000, "alice"}};
    const auto found = users.find(uid);
    if (found == users.end()) return false;
    name = found->second;
    return true;
}

// Keeps the records' order, so comparing with sorted lists checks the reader's ascending pid order
// too.
std::vector<std::uint32_t> pidsOf(const std::vector<ProcessData>& records) {
    std::vector<std::uint32_t> pids;
    for (const ProcessData& r : records) pids.push_back(r.pid);
    return pids;
}

// The returned pointer points into records and is only valid until that vector changes.
const ProcessData* find(const std::vector<ProcessData>& records, std::uint32_t pid) {
    for (const ProcessData& r : records)
        if (r.pid == pid) return &r;
    return nullptr;
}

ProcessFilter everything() { return ProcessFilter{{}, {"*"}}; }

struct TempTree {
    // Each tree gets a fresh temporary directory. The destructor removes it through an error_code
    // so that teardown cannot throw.
    std::string root = talvoro_test::makeTempDir("talvoro-proc-");
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST(ProcessReader, ReadsEveryKindOfProcessInTheFixture) {
    rootfs::ScopedRoot root(kBasic);
    LinuxProcessInfo reader(100, 4, fixtureUsers);
    std::vector<ProcessData> records;
    ASSERT_TRUE(reader.doCollectAll(records, everything()));
    // 300 is listed but has no stat file any more; 0 and "12a" are not processes.
    EXPECT_EQ(pidsOf(records), (std::vector<std::uint32_t>{1, 2, 77, 100, 200, 201, 400, 401, 500}));

    struct Expected {
        std::uint32_t pid;
        std::string name, state, exe, user;
        std::uint32_t ppid;
        std::uint64_t minflt, majflt, uptime, rss, vmsize, swap;
        std::uint32_t threads;
        bool io;
    };
    // uptime 1000.5 s, 100 ticks per second.
    const Expected table[] = {
        {1, "systemd", "S", "/usr/lib/systemd/systemd", "root", 0, 52000, 120, 1000, 12000, 170000, 0, 1, true},
        // kernel thread: no exe link, no memory lines, yet threads and user are read
        {2, "kthreadd", "S", "", "root", 0, 0, 0, 1000, 0, 0, 0, 1, true},
        {77, "defunct job", "Z", "", "alice", 1, 10, 0, 950, 0, 0, 0, 1, false},
        // blanks and parentheses in the name; tpgid -1 and nice -5 before the fields read
        {100, "my (odd) app) x", "R", "/opt/odd/bin/odd app", "alice", 1, 7000, 3, 800, 50000, 900000, 2048, 12, true},
        // uid without a passwd entry: the id in decimal
        {200, "worker", "S", "", "1234", 1, 100, 0, 700, 2000, 10000, 0, 2, false},
        {401, "fixture-server", "S", "/usr/bin/fixture-server", "alice", 400, 500, 0, 400, 10000, 300000, 0, 2, true},
    };
    // The trace tags each failure with its pid, since every row runs the same checks.
    for (const Expected& e : table) {
        SCOPED_TRACE(e.pid);
        const ProcessData* r = find(records, e.pid);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->name, e.name);
        EXPECT_EQ(r->state, e.state);
        EXPECT_EQ(r->exePath, e.exe);
        EXPECT_EQ(r->user, e.user);
        EXPECT_EQ(r->ppid, e.ppid);
        EXPECT_EQ(r->minorFaults, e.minflt);
        EXPECT_EQ(r->majorFaults, e.majflt);
        EXPECT_EQ(r->uptimeSec, e.uptime);
        EXPECT_EQ(r->rssKB, e.rss);
        EXPECT_EQ(r->vmsizeKB, e.vmsize);
        EXPECT_EQ(r->swapKB, e.swap);
        EXPECT_EQ(r->threads, e.threads);
        EXPECT_EQ(r->ioAvailable, e.io);
        // A first sample has no earlier one to form a rate against, so cpu is 0.
        EXPECT_EQ(r->cpuPercent, 0.0f);  // first sample
    }
    const ProcessData* p1 = find(records, 1);
    // Context switches come from status and the byte and call counters from io, all for pid 1
    // only.
    EXPECT_EQ(p1->voluntaryCtxSwitches, 9000u);
    EXPECT_EQ(p1->involuntaryCtxSwitches, 800u);
    EXPECT_EQ(p1->rchar, 900000u);
    EXPECT_EQ(p1->wchar, 500000u);
    EXPECT_EQ(p1->syscr, 4000u);
    EXPECT_EQ(p1->syscw, 2000u);
    EXPECT_EQ(p1->readBytes, 80000000u);
    EXPECT_EQ(p1->writeBytes, 40000000u);
    EXPECT_EQ(p1->cancelledWriteBytes, 1000u);
}

TEST(ProcessReader, FilterSelection) {
    rootfs::ScopedRoot root(kBasic);
    struct Case {
        const char* what;
        ProcessFilter filter;
        std::vector<std::uint32_t> pids;
    };
    // Paths match byte for byte, never by prefix or by process name. Pids and paths select
    // together as a union, and "*" anywhere selects everything.
    const Case cases[] = {
        {"pid only", {{1}, {}}, {1}},
        {"path, byte for byte", {{}, {"/usr/bin/fixture-server"}}, {400, 401}},
        {"path with a blank", {{}, {"/opt/odd/bin/odd app"}}, {100}},
        {"a prefix is not the path", {{}, {"/usr/bin/fixture"}}, {}},
        {"no path: only by pid", {{200}, {"worker"}}, {200}},
        {"pid and path together", {{2}, {"/usr/bin/fixture-server"}}, {2, 400, 401}},
        {"star among paths", {{}, {"/nowhere", "*"}}, {1, 2, 77, 100, 200, 201, 400, 401, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh reader per case, so no cached path or sample carries over from the case before.
        LinuxProcessInfo reader(100, 4, fixtureUsers);
        std::vector<ProcessData> records;
        // The return value is true exactly when at least one process was selected.
        EXPECT_EQ(reader.doCollectAll(records, c.filter), !c.pids.empty());
        EXPECT_EQ(pidsOf(records), c.pids);
    }
}

TEST(ProcessReader, UnlistableProcIsAFailureWithNoRecords) {
    rootfs::ScopedRoot root("/nonexistent-talvoro-root");
    LinuxProcessInfo reader(100, 4, fixtureUsers);
    // Pre-filled records (and pid 7 below) show that a failed listing clears the output rather
    // than leaving old entries.
    std::vector<ProcessData> records(3);
    EXPECT_FALSE(reader.doCollectAll(records, everything()));
    EXPECT_TRUE(records.empty());
    std::vector<std::uint32_t> pids{7};
    EXPECT_FALSE(reader.getAllPIDs(pids));
    EXPECT_TRUE(pids.empty());
}

TEST(ProcessReader, DamagedStatTexts) {
    TempTree tree;
    proc_tree::writeUptime(tree.root, "100.0 0\n");
    struct Case {
        std::string stat;
        bool read;
        std::string name, state;
        std::uint32_t ppid;
    };
    // The name lies between '(' and the last ')'. Text without that pair, or an empty file, is
    // rejected; anything after it that is short or not numeric reads as 0.
    const Case cases[] = {
        {"9 (cut)", true, "cut", "?", 0},      // ends right after ')': state "?" and every field 0
        {"9 (cut)\n", true, "cut", "?", 0},    // the same with the file's line feed
        {"9 (cut) R", true, "cut", "R", 0},    // missing numbers read as 0
        {"9 (x) S 4 - 1 ab 7", true, "x", "S", 4},  // a word that is no number counts as 0
        {"9 no name at all", false, "", "", 0},
        {"9 (unclosed S 1 2 3", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        fs::create_directories(tree.root + "/proc/9");
        proc_tree::writeFile(tree.root + "/proc/9/stat", c.stat);
        // The root is set after the file is written and a new reader is built per case, so each
        // case reads only its own stat text.
        rootfs::ScopedRoot root(tree.root);
        LinuxProcessInfo reader(100, 4, fixtureUsers);
        ProcessData record;
        ASSERT_EQ(reader.getProcessInfo(9, record), c.read);
        if (!c.read) continue;
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.ppid, c.ppid);
        EXPECT_EQ(record.minorFaults, 0u);
        // Uptime 100.0 s minus a start of 0 ticks gives 100.
        EXPECT_EQ(record.uptimeSec, 100u);  // start time 0
    }
}

// Opening a FIFO that has no writer blocks by default. The test expects the reader to skip the io,
// status and uptime FIFOs within 2 s and still return the record.
TEST(ProcessReader, FifosInTheTreeDoNotHangTheReader) {
    TempTree tree;
    proc_tree::writeUptime(tree.root, "100.0 0\n");
    proc_tree::FakeProcess p;
    p.pid = 42;
    p.exe = "/usr/bin/p";
    proc_tree::writeProcess(tree.root, p);
    fs::remove(tree.root + "/proc/42/io");
    fs::remove(tree.root + "/proc/42/status");
    ASSERT_EQ(::mkfifo((tree.root + "/proc/42/io").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((tree.root + "/proc/42/status").c_str(), 0600), 0);
    fs::remove(tree.root + "/proc/uptime");
    ASSERT_EQ(::mkfifo((tree.root + "/proc/uptime").c_str(), 0600), 0);
    rootfs::ScopedRoot root(tree.root);
    LinuxProcessInfo reader(100, 4, fixtureUsers);
    std::vector<ProcessData> records;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.doCollectAll(records, everything()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].ioAvailable);
    EXPECT_EQ(records[0].rssKB, 0u);
    // The uid comes from status; with status unread the user stays empty, and rss likewise stays
    // 0.
    EXPECT_EQ(records[0].user, "");
    // Without /proc/uptime there is no base for the age, so uptime stays 0.
    EXPECT_EQ(records[0].uptimeSec, 0u);
}

// Members are built in declaration order, so tree.root exists before SetUp writes pid 42. The
// reader uses 100 ticks per second and 4 CPUs, and the clock is advanced by each test. Each test
// sets its own ScopedRoot before sampling.
class ProcessRates : public ::testing::Test {
protected:
    void SetUp() override {
        proc_tree::writeUptime(tree.root, "5000.0 0\n");
        p.pid = 42;
        p.exe = "/usr/bin/p";
        p.utime = 1000;
        p.stime = 500;
        p.rchar = 10000;
        p.wchar = 20000;
        p.syscr = 100;
        p.syscw = 200;
        proc_tree::writeProcess(tree.root, p);
    }
    // Returns pid 42's record, or a default record whose pid 0 marks that 42 was not selected.
    ProcessData sample(const ProcessFilter& filter = everything()) {
        std::vector<ProcessData> records;
        reader.doCollectAll(records, filter);
        const ProcessData* r = find(records, 42);
        return r ? *r : ProcessData{};
    }
    TempTree tree;
    proc_tree::FakeProcess p;
    clockseam::FakeClock clock;
    LinuxProcessInfo reader{100, 4, fixtureUsers};
};

TEST_F(ProcessRates, CpuShareOfTheWholeMachineAndIoPerSecond) {
    rootfs::ScopedRoot root(tree.root);
    EXPECT_EQ(sample().cpuPercent, 0.0f);
    // 2 s later, 100 more ticks at 100 ticks/s on 4 CPUs: one core half busy = 12.5 %.
    p.utime += 60;
    p.stime += 40;
    // I/O over 2 s: 4000 read bytes give 2000 B/s, 1000 written bytes give 500, 10 read calls give
    // 5/s and 6 write calls give 3/s.
    p.rchar += 4000;
    p.wchar += 1000;
    p.syscr += 10;
    p.syscw += 6;
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(2000);
    const ProcessData second = sample();
    EXPECT_FLOAT_EQ(second.cpuPercent, 12.5f);
    EXPECT_DOUBLE_EQ(second.readBps, 2000.0);
    EXPECT_DOUBLE_EQ(second.writeBps, 500.0);
    EXPECT_DOUBLE_EQ(second.readOps, 5.0);
    EXPECT_DOUBLE_EQ(second.writeOps, 3.0);
}

TEST_F(ProcessRates, NoRateWithinOneMillisecond) {
    rootfs::ScopedRoot root(tree.root);
    sample();
    p.utime += 100;
    p.rchar += 100;
    proc_tree::writeProcess(tree.root, p);
    // An interval of 1 ms yields no rates, even though the counters moved.
    clock.advanceMs(1);
    const ProcessData second = sample();
    EXPECT_EQ(second.cpuPercent, 0.0f);
    EXPECT_EQ(second.readBps, 0.0);
}

TEST_F(ProcessRates, CountersThatWentBackwardsGiveNoRate) {
    rootfs::ScopedRoot root(tree.root);
    sample();
    // Each counter is judged on its own: cpu and read fell, so they give 0, while wchar rose 3000
    // in 1 s and gives 3000 B/s.
    p.utime = 10;  // a reused pid whose new process used fewer ticks
    p.rchar = 5;
    p.wchar += 3000;
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(1000);
    const ProcessData second = sample();
    EXPECT_EQ(second.cpuPercent, 0.0f);
    EXPECT_EQ(second.readBps, 0.0);
    EXPECT_DOUBLE_EQ(second.writeBps, 3000.0);
}

TEST_F(ProcessRates, AProcessNotSelectedForAWhileStartsAgainWithoutRates) {
    rootfs::ScopedRoot root(tree.root);
    sample();
    clock.advanceMs(1000);
    // The filter selects only pid 1, which is absent, so 42's sample is skipped for this cycle.
    EXPECT_EQ(sample(ProcessFilter{{1}, {}}).pid, 0u);  // not selected: its sample goes stale
    p.utime += 100;
    p.rchar += 100;
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(1000);
    // 42's base is a cycle old, so there is no rate even though its counters moved.
    const ProcessData again = sample();
    EXPECT_EQ(again.cpuPercent, 0.0f);
    EXPECT_EQ(again.readBps, 0.0);
    p.utime += 100;
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(1000);
    // 100 ticks at 100 ticks/s is 1 s of CPU in 1 s on 4 CPUs, which is 25%.
    EXPECT_FLOAT_EQ(sample().cpuPercent, 25.0f);
}

TEST_F(ProcessRates, AnEndedProcessIsForgotten) {
    rootfs::ScopedRoot root(tree.root);
    sample();
    proc_tree::removeProcess(tree.root, 42);
    proc_tree::FakeProcess other = p;
    other.pid = 43;
    proc_tree::writeProcess(tree.root, other);  // the list must not be empty
    clock.advanceMs(1000);
    // This cycle sees 42 missing and drops its snapshot.
    sample();
    // The pid comes back with more ticks: without the erased snapshot there is no base.
    p.utime += 100;
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(1000);
    EXPECT_EQ(sample().cpuPercent, 0.0f);
}

// A selection by process id alone (the program's own each cycle) reads only
// those processes; what a listing would prune is pruned all the same.
TEST_F(ProcessRates, SelectionByPidAloneReadsThoseProcessesAndForgetsTheRest) {
    rootfs::ScopedRoot root(tree.root);
    proc_tree::FakeProcess other = p;
    other.pid = 43;
    proc_tree::writeProcess(tree.root, other);
    // The test expects pid 0, the absent pid 99 and the duplicate 42 to yield no extra records.
    const ProcessFilter byPid{{0, 42, 99, 42}, {}};  // no pid 0, no process 99, 42 twice

    std::vector<ProcessData> records;
    // The full listing gives 43 a base sample that the pid-only cycles then leave stale.
    ASSERT_TRUE(reader.doCollectAll(records, everything()));  // 43 gets a sample
    ASSERT_TRUE(reader.doCollectAll(records, byPid));
    EXPECT_EQ(pidsOf(records), std::vector<std::uint32_t>{42});
    p.utime += 100;
    proc_tree::writeProcess(tree.root, p);
    other.utime += 100;
    proc_tree::writeProcess(tree.root, other);
    clock.advanceMs(1000);
    EXPECT_FLOAT_EQ(sample(byPid).cpuPercent, 25.0f);

    // 43, not selected meanwhile, has no base; 42 ended and came back: none either.
    proc_tree::removeProcess(tree.root, 42);
    // With 42 gone, the pid-only selection finds nothing: false and an empty result.
    EXPECT_FALSE(reader.doCollectAll(records, byPid));
    EXPECT_TRUE(records.empty());
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(1000);
    ASSERT_TRUE(reader.doCollectAll(records, everything()));
    ASSERT_EQ(pidsOf(records), (std::vector<std::uint32_t>{42, 43}));
    // 42 has no base because it vanished; 43 has none because it went unselected, so both show 0.
    EXPECT_EQ(records[0].cpuPercent, 0.0f);
    EXPECT_EQ(records[1].cpuPercent, 0.0f);
}

// The exe path used for matching is reused for up to 10 s unless its process disappears.
TEST_F(ProcessRates, ExecutablePathsForSelectionAreCachedTenSecondsAndForgottenWithTheProcess) {
    rootfs::ScopedRoot root(tree.root);
    const ProcessFilter byPath{{}, {"/usr/bin/p"}};
    const ProcessFilter byNewPath{{}, {"/usr/bin/q"}};
    EXPECT_EQ(sample(byPath).pid, 42u);
    p.exe = "/usr/bin/q";
    proc_tree::writeProcess(tree.root, p);
    clock.advanceMs(5000);
    // Only 5 s have passed, so the link change is not read yet.
    EXPECT_EQ(sample(byPath).pid, 42u);     // still the cached path
    EXPECT_EQ(sample(byNewPath).pid, 0u);
    // 10001 ms since the path was read, which is past 10 s, so the link is read again.
    clock.advanceMs(5001);
    EXPECT_EQ(sample(byNewPath).pid, 42u);  // read again after 10 s
    EXPECT_EQ(sample(byNewPath).exePath, "/usr/bin/q");

    // The process ends and its pid is reused by another executable at once.
    proc_tree::removeProcess(tree.root, 42);
    proc_tree::FakeProcess other = p;
    other.pid = 43;
    proc_tree::writeProcess(tree.root, other);
    // The clock does not move after this point, so only dropping 42's cached path here lets the
    // next call see "/usr/bin/p" at once.
    sample(byNewPath);
    p.exe = "/usr/bin/p";
    proc_tree::writeProcess(tree.root, p);
    EXPECT_EQ(sample(byPath).pid, 42u);
}

// Three reads for uid 1000 cost one lookup. kMaxUserNames further distinct uids then push 1000
// out, so it is looked up a second time.
TEST(ProcessReader, UserNamesAreLookedUpOnceAndTheCacheIsBounded) {
    TempTree tree;
    proc_tree::writeUptime(tree.root, "100.0 0\n");
    proc_tree::FakeProcess p;
    p.pid = 42;
    proc_tree::writeProcess(tree.root, p);
    rootfs::ScopedRoot root(tree.root);
    std::map<std::uint32_t, int> lookups;
    LinuxProcessInfo reader(100, 4, [&lookups](std::uint32_t uid, std::string& name) {
        ++lookups[uid];
        name = "user" + std::to_string(uid);
        return true;
    });
    ProcessData record;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.getProcessInfo(42, record));
    EXPECT_EQ(record.user, "user1000");
    EXPECT_EQ(lookups[1000], 1);
    // A stream of distinct uids never grows the cache past its bound: names
    // no longer in use are dropped, so the first uid is looked up again.
    for (std::uint32_t uid = 5000; uid < 5000 + LinuxProcessInfo::kMaxUserNames; ++uid) {
        // Each rewrite hands pid 42 a new uid, so every read needs a fresh name.
        p.uid = uid;
        proc_tree::writeProcess(tree.root, p);
        ASSERT_TRUE(reader.getProcessInfo(42, record));
    }
    p.uid = 1000;
    proc_tree::writeProcess(tree.root, p);
    ASSERT_TRUE(reader.getProcessInfo(42, record));
    EXPECT_EQ(record.user, "user1000");
    EXPECT_EQ(lookups[1000], 2);
}

TEST(ProcessReader, MoreLiveUsersThanTheCacheBoundAreNotLookedUpAgainEachCollection) {
    TempTree tree;
    proc_tree::writeUptime(tree.root, "100.0 0\n");
    // 44 more distinct uids than the cache bound, all in use at once, across three full
    // collections.
    const std::uint32_t users = LinuxProcessInfo::kMaxUserNames + 44;
    for (std::uint32_t i = 0; i < users; ++i) {
        proc_tree::FakeProcess p;
        p.pid = 100 + i;
        p.uid = 5000 + i;
        proc_tree::writeProcess(tree.root, p);
    }
    rootfs::ScopedRoot root(tree.root);
    std::map<std::uint32_t, int> lookups;
    LinuxProcessInfo reader(100, 4, [&lookups](std::uint32_t uid, std::string& name) {
        ++lookups[uid];
        name = "u" + std::to_string(uid);
        return true;
    });
    std::vector<ProcessData> records;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.doCollectAll(records, everything()));
    ASSERT_EQ(records.size(), users);
    // Records come in pid order, so the last one carries the highest uid.
    EXPECT_EQ(records.back().user, "u" + std::to_string(5000 + users - 1));
    // The test expects names still in use to survive between collections even past the bound:
    // every uid is looked up exactly once.
    EXPECT_EQ(lookups.size(), users);
    for (const auto& [uid, count] : lookups) EXPECT_EQ(count, 1) << uid;
}

}  // namespace
