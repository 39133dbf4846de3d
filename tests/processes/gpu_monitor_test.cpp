// Graphics use per process: the DRM fdinfo statistics through the root seam,
// the vendor tool found on PATH (a stand-in script for this test process
// only), and the tool runner's timeout, bound and exit-status rules.
#include "sources/linux_gpu_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/clock.h"
#include "app/root_path.h"
#include "app/temp_stage.h"
#include "processes/proc_tree.h"
#include "sources/command_runner.h"

namespace {

namespace fs = std::filesystem;
using proc_tree::writeFile;

// One mebibyte in bytes; the memory figures expected below are built as multiples of it.
constexpr std::uint64_t MiB = 1048576;

// The parser adds drm-memory-vram and drm-memory-gtt into mem as bytes, and every
// drm-engine-<name> time into engine as nanoseconds, with a bare number read as the base unit. For
// example, 500 ns + 250 + 2 ms gives 2,000,750 ns. Lines with an unknown unit (ks, TiB), cpu
// memory, engine capacity, a negative value, a value beyond 64 bits, no number, or a last line
// with no newline add nothing. Only a gtt value that overflows is dropped, and the vram line
// beside it still counts.
TEST(DrmFdinfo, Lines) {
    struct Case {
        const char* text;
        bool found;
        std::uint64_t mem, engine;
    };
    const Case cases[] = {
        {"drm-driver:\tamdgpu\ndrm-memory-vram:\t300 MiB\ndrm-memory-gtt:\t100 MiB\n", true, 400 * MiB, 0},
        {"drm-memory-vram: 2048 KiB\ndrm-memory-gtt: 1 GiB\n", true, 2 * MiB + 1024 * MiB, 0},
        {"drm-memory-vram: 4096\n", true, 4096, 0},  // no unit: bytes
        {"drm-engine-gfx:\t1000 us\n", true, 0, 1000000},
        {"drm-engine-gfx: 500 ns\ndrm-engine-compute: 250\ndrm-engine-dec: 2 ms\n", true, 0, 2000750},
        {"drm-engine-gfx: 1.5 s\n", true, 0, 1500000000},
        {"drm-engine-gfx:\t5 ks\n", false, 0, 0},
        {"drm-memory-vram:\t12 TiB\n", false, 0, 0},
        {"drm-memory-cpu:\t100 MiB\ndrm-resident-cpu: 1 MiB\n", false, 0, 0},
        {"drm-engine-capacity-gfx:\t2\n", false, 0, 0},
        {"drm-memory-vram: -5 MiB\ndrm-engine-gfx: -1 ns\n", false, 0, 0},             // negative
        {"drm-engine-gfx: 99999999999999999999999 s\n", false, 0, 0},                     // beyond 64 bits
        {"drm-memory-gtt: 99999999999999999999 GiB\ndrm-memory-vram: 1 MiB\n", true, MiB, 0},
        {"drm-memory-vram: n/a\ndrm-engine-gfx: ns\n", false, 0, 0},                      // no number
        {"drm-memory-vram: 1 MiB\ndrm-memory-gtt: 2 Mi", true, MiB, 0},                     // cut last line
        {"drm-memory-vram: 1 MiB", false, 0, 0},                                            // no complete line
        {"pos:\t0\nflags:\t02100002\nmnt_id:\t25\n", false, 0, 0},
        {"drm-engine-:5\ndrm-:1\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at 7, so a parser that leaves them untouched fails every case that
        // expects 0 after nothing was counted.
        std::uint64_t mem = 7, engine = 7;
        EXPECT_EQ(parseDrmFdinfo(c.text, std::strlen(c.text), mem, engine), c.found);
        EXPECT_EQ(mem, c.mem);
        EXPECT_EQ(engine, c.engine);
    }
}

// The factors are binary even for names written as kB, MB and GB (1024, 2^20, 2^30). The match is
// case-sensitive, so "mib" gives 0, meaning unknown. Trimming strips spaces, tabs, CR and LF from
// both ends and keeps inner spaces.
TEST(DrmFdinfo, UnitsAndTrimming) {
    EXPECT_EQ(getMemUnitFactor(""), 1u);
    EXPECT_EQ(getMemUnitFactor("kB"), 1024u);
    EXPECT_EQ(getMemUnitFactor("MB"), MiB);
    EXPECT_EQ(getMemUnitFactor("GB"), 1073741824u);
    EXPECT_EQ(getMemUnitFactor("mib"), 0u);
    EXPECT_EQ(getTrimmed(" \t\r\nx y\r\n"), "x y");
    EXPECT_EQ(getTrimmed(" \n "), "");
}

// A /proc tree with DRM descriptors, and /dev/dri, under a temporary root.
class DrmTree : public ::testing::Test {
protected:
    // Both folders exist by default; NoDriFolderNoScan removes dev/dri to show that the scan
    // depends on it.
    void SetUp() override {
        fs::create_directories(root + "/dev/dri");
        fs::create_directories(root + "/proc");
    }
    // The error_code overload keeps a failed delete from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // This fakes one open file: the fd symlink names the device, and the fdinfo file holds the
    // statistics text. The old link is removed first because create_symlink fails on an existing
    // path, which lets a test rewrite the same fd with new figures.
    void descriptor(int pid, int fd, const std::string& target, const std::string& fdinfo) {
        const std::string dir = root + "/proc/" + std::to_string(pid);
        fs::create_directories(dir + "/fd");
        fs::create_directories(dir + "/fdinfo");
        std::error_code ec;
        fs::remove(dir + "/fd/" + std::to_string(fd), ec);
        fs::create_symlink(target, dir + "/fd/" + std::to_string(fd));
        writeFile(dir + "/fdinfo/" + std::to_string(fd), fdinfo);
    }
    // This is one amdgpu client with id 7, holding 300 + 100 = 400 MiB and the given busy time in
    // ns. Every call gives the same client id.
    static std::string client(std::uint64_t engineNs) {
        return "pos:\t0\nflags:\t02100002\ndrm-driver:\tamdgpu\ndrm-client-id:\t7\ndrm-memory-vram:\t300 MiB\n"
               "drm-memory-gtt:\t100 MiB\ndrm-engine-gfx:\t" +
               std::to_string(engineNs) + " ns\n";
    }
    const GPUProcessUsage* usageOf(const LinuxGPUMonitor& monitor, std::uint32_t pid) {
        const auto& map = monitor.getProcessUsage();
        const auto found = map.find(pid);
        return found == map.end() ? nullptr : &found->second;
    }

    // Each fixture gets a fresh temporary root. Time moves only through clock.advanceMs, which is
    // what the 0.5 s, 5 s and one-minute spacings below are checked against.
    std::string root = talvoro_test::makeTempDir("talvoro-drm-");
    clockseam::FakeClock clock;
};

// Fds 3 and 4 belong to the same client id, so memory is 400 MB, not 800. Pid 11 has no DRM file
// and gets no entry.
TEST_F(DrmTree, MemoryOncePerClientAndEngineShareFromTheSecondPass) {
    descriptor(10, 3, "/dev/dri/renderD128", client(1000000));
    descriptor(10, 4, "/dev/dri/renderD128", client(1000000));  // the same client again
    descriptor(10, 5, "/dev/null", "pos:\t0\nflags:\t0100002\n");
    descriptor(11, 0, "/dev/null", "pos:\t0\n");
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    const GPUProcessUsage* first = usageOf(monitor, 10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->memoryMB, 400u);
    EXPECT_FALSE(first->hasEnginePercent);  // no earlier total yet
    EXPECT_EQ(usageOf(monitor, 11), nullptr);

    // Within 0.5 s: no DRM pass, and the map holds only this refresh's readings.
    clock.advanceMs(400);
    // 400 ms is under the 0.5 s spacing, so no DRM pass runs and the map is left empty rather than
    // holding the earlier readings.
    monitor.doRefresh();
    EXPECT_TRUE(monitor.getProcessUsage().empty());

    // 1 s after the first pass the client has been busy 500 ms more.
    clock.advanceMs(600);
    descriptor(10, 3, "/dev/dri/renderD128", client(501000000));
    descriptor(10, 4, "/dev/dri/renderD128", client(501000000));
    // 1000 ms after the first pass, the client's time rose from 1,000,000 to 501,000,000 ns. That
    // is 500 ms busy in 1 s, or 50%, and the duplicate fd does not double it.
    monitor.doRefresh();
    const GPUProcessUsage* second = usageOf(monitor, 10);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->hasEnginePercent);
    EXPECT_DOUBLE_EQ(second->enginePercent, 50.0);

    // The process closes its DRM files: no entry after the next pass.
    fs::remove(root + "/proc/10/fd/3");
    fs::remove(root + "/proc/10/fd/4");
    // After the fds are gone, a pass 1 s later finds no DRM file for pid 10 and drops its entry.
    clock.advanceMs(1000);
    monitor.doRefresh();
    EXPECT_EQ(usageOf(monitor, 10), nullptr);
}

// Only the listed pids are walked. Pid 99 has no /proc folder and is skipped without failing. Pid
// 12 is not listed, so it gets no entry.
TEST_F(DrmTree, ARefreshForSomeProcessesWalksOnlyTheirDescriptors) {
    descriptor(10, 3, "/dev/dri/renderD128", client(1000000));
    descriptor(12, 3, "/dev/dri/card0", client(1000000));
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefreshFor({10, 99});  // 99 has ended
    ASSERT_NE(usageOf(monitor, 10), nullptr);
    EXPECT_EQ(usageOf(monitor, 10)->memoryMB, 400u);
    EXPECT_EQ(usageOf(monitor, 12), nullptr);

    clock.advanceMs(1000);
    descriptor(10, 3, "/dev/dri/renderD128", client(251000000));
    descriptor(12, 3, "/dev/dri/card0", client(251000000));
    // For pid 10: (251,000,000 − 1,000,000) ns over 1 s gives 25%.
    monitor.doRefreshFor({10, 12});
    EXPECT_DOUBLE_EQ(usageOf(monitor, 10)->enginePercent, 25.0);
    // 12 was not looked at before: its memory now, its engine share next time.
    ASSERT_NE(usageOf(monitor, 12), nullptr);
    EXPECT_EQ(usageOf(monitor, 12)->memoryMB, 400u);
    EXPECT_FALSE(usageOf(monitor, 12)->hasEnginePercent);
}

// Pid 11 showed no DRM file at the first pass. Its new card0 fd is missed 1 s later and found only
// after 5.1 s in all.
TEST_F(DrmTree, AProcessWithoutDrmFilesIsLookedAtAgainOnlyAfterFiveSeconds) {
    descriptor(11, 0, "/dev/null", "pos:\t0\n");
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    descriptor(11, 7, "/dev/dri/card0", client(0));
    clock.advanceMs(1000);
    monitor.doRefresh();
    EXPECT_EQ(usageOf(monitor, 11), nullptr);
    clock.advanceMs(4100);
    monitor.doRefresh();
    ASSERT_NE(usageOf(monitor, 11), nullptr);
    EXPECT_EQ(usageOf(monitor, 11)->memoryMB, 400u);
}

// The fd still points into /dev/dri, but with the folder missing the monitor does not scan at all.
TEST_F(DrmTree, NoDriFolderNoScan) {
    fs::remove(root + "/dev/dri");
    descriptor(10, 3, "/dev/dri/renderD128", client(1000000));
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    EXPECT_TRUE(monitor.getProcessUsage().empty());
}

// The vendor tool stand-in, first on PATH for this test process only.
class FakeVendorTool : public DrmTree {
protected:
    // The fixture tool folder is copied under the root and put first on PATH. setenv changes the
    // environment of the whole test process, so the old value is kept for TearDown.
    void SetUp() override {
        DrmTree::SetUp();
        fs::copy(std::string(TALVORO_FIXTURES_DIR) + "/processes/nvidia", tool);
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        ::setenv("PATH", (tool + ":" + oldPath).c_str(), 1);
    }
    // PATH is restored before the base class deletes the root that holds the tool.
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        DrmTree::TearDown();
    }
    // The tool appends its arguments, one line per run, to calls.log.
    std::string calls() { return talvoro_test::slurp(tool + "/calls.log"); }

    std::string tool = root + "/tool";
    std::string oldPath;
};

// The tool reports 4242 (300 MB), 4243 and 4245, and [N/A] for 4244, which gets no entry. Pid 77
// is known only from DRM, at 900 MiB. The tool's 300 for 4242 wins over DRM's 900, which makes
// four entries. The tool is run twice: detection, then the apps query.
TEST_F(FakeVendorTool, MemoryPerProcessFromTheQuery) {
    // DRM statistics of a process the tool also reports do not replace its figure.
    std::string fdinfo = "drm-memory-vram:\t900 MiB\n";
    descriptor(4242, 3, "/dev/dri/renderD128", fdinfo);
    descriptor(77, 3, "/dev/dri/renderD128", fdinfo);
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    const auto& usage = monitor.getProcessUsage();
    ASSERT_EQ(usage.count(4242), 1u);
    EXPECT_EQ(usage.at(4242).memoryMB, 300u);
    EXPECT_EQ(usage.at(4243).memoryMB, 1024u);
    EXPECT_EQ(usage.at(4245).memoryMB, 17u);
    EXPECT_EQ(usage.count(4244), 0u);  // [N/A]
    EXPECT_EQ(usage.at(77).memoryMB, 900u);
    EXPECT_EQ(usage.size(), 4u);
    EXPECT_EQ(calls(),
              "--query-gpu=name --format=csv,noheader\n"
              "--query-compute-apps=pid,used_memory --format=csv,noheader,nounits\n");
}

// With exit status 9, the detection run fails and its output is ignored. The tool is then never
// queried.
TEST_F(FakeVendorTool, OutputOfAFailingRunIsNoDetection) {
    writeFile(tool + "/rc", "9\n");
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    EXPECT_TRUE(monitor.getProcessUsage().empty());
    EXPECT_EQ(calls(), "--query-gpu=name --format=csv,noheader\n");  // never asked again
}

// With a failing query, a refresh 30 s later does not run it again. Once the failure is cleared,
// the query runs again only after 60,001 ms in all, and its figures appear.
TEST_F(FakeVendorTool, AFailedQueryIsRepeatedOnlyAfterAMinute) {
    writeFile(tool + "/query-rc", "1\n");
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor;
    monitor.doDetect();
    monitor.doRefresh();
    clock.advanceMs(30000);
    monitor.doRefresh();
    const std::string query = "--query-compute-apps=pid,used_memory --format=csv,noheader,nounits\n";
    const std::string detect = "--query-gpu=name --format=csv,noheader\n";
    EXPECT_EQ(calls(), detect + query);
    fs::remove(tool + "/query-rc");
    clock.advanceMs(30001);
    monitor.doRefresh();
    EXPECT_EQ(calls(), detect + query + query);
    EXPECT_EQ(monitor.getProcessUsage().at(4242).memoryMB, 300u);
}

// The first limit is the run timeout in ms. Detection and refresh together must end well inside 3
// s, with no usage.
TEST_F(FakeVendorTool, AHangingToolIsStoppedAtTheTimeout) {
    writeFile(tool + "/hang", "");
    rootfs::ScopedRoot scoped(root);
    LinuxGPUMonitor monitor(command_runner::Limits{300, 4096});
    const auto start = std::chrono::steady_clock::now();
    monitor.doDetect();
    monitor.doRefresh();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(monitor.getProcessUsage().empty());
}

// Output is kept only when the run exits 0. Otherwise it is cleared, even when text was printed
// first. Arguments go straight to the program, so shell characters are printed literally. An empty
// argv, a missing program, or more bytes than the bound (100,000 > 65,536) all fail.
TEST(CommandRunner, Runs) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool ok;
        std::string output;
    };
    const Case cases[] = {
        {"output of a run that exits 0", {"printf", "a\\nb"}, true, "a\nb"},
        {"no shell between", {"printf", "%s", "x; touch /tmp/never $(id) `id` | cat"}, true,
         "x; touch /tmp/never $(id) `id` | cat"},
        {"exit status not 0", {"sh", "-c", "echo partial; exit 3"}, false, ""},
        {"killed by a signal", {"sh", "-c", "echo partial; kill -9 $$"}, false, ""},
        {"not on PATH", {"talvoro-no-such-tool"}, false, ""},
        {"empty", {}, false, ""},
        {"more output than the bound", {"head", "-c", "100000", "/dev/zero"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "stale" shows that run overwrites the output on every path, including failures.
        std::string output = "stale";
        EXPECT_EQ(command_runner::run(c.argv, output, command_runner::Limits{5000, 65536}), c.ok);
        EXPECT_EQ(output, c.output);
    }
}

// Killing only sh would leave the pipe open to sleep and block the read for 30 s. The test needs
// under 3 s and no output, even though "started" was printed.
TEST(CommandRunner, TimeoutKillsTheToolAndWhatItStarted) {
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    // The shell's child keeps the output open; the whole group is stopped.
    EXPECT_FALSE(command_runner::run({"sh", "-c", "echo started; sleep 30; echo never"}, output,
                                     command_runner::Limits{200, 4096}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(output, "");
}

}  // namespace
