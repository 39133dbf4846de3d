// The staged program as a process: start-up lines, the cycle rhythm with -d,
// orderly exit on SIGTERM and SIGINT, and idle CPU use between cycles.
//
// Each run gets an installed layout of its own (bin/, etc/, cache/). The lock
// file is the real one, so CTest runs these cases one at a time.
#include <gtest/gtest.h>

#include "app/temp_stage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class StagedProgram {
public:
    StagedProgram() {
        const fs::path source = fs::path(TALVORO_STAGE_DIR);
        if (!fs::exists(source / "bin/talvoro")) return;
        std::string pattern = std::string(TALVORO_BINARY_DIR) + "/process-stage-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::copy_file(source / "bin/talvoro", root_ / "bin/talvoro");
        if (fs::exists(source / "etc")) fs::copy(source / "etc", root_ / "etc", fs::copy_options::recursive);
        talvoro_test::writeOfflineSettings((root_ / "cache").string());
    }
    ~StagedProgram() {
        stop(SIGKILL);
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    bool ready() const { return !root_.empty(); }

    // childSetup runs in the child after the console files are in place,
    // right before the program is executed (signal dispositions, a pipe).
    void start(const std::vector<std::string>& args, const std::function<void()>& childSetup = {}) {
        const std::string out = (root_ / "stdout").string();
        const std::string err = (root_ / "stderr").string();
        const std::string program = (root_ / "bin/talvoro").string();
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (childSetup) childSetup();
            std::vector<std::string> argv = {program};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (std::string& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            ::_exit(127);
        }
    }

    // The program's own pid.
    pid_t pid() const { return pid_; }
    // Whether the process still runs (it has not ended, by exit or signal).
    bool running() const {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    // Waits for the process to end; the exit status, or -1 on timeout / signal death.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void stop(int sig) {
        if (pid_ <= 0) return;
        signal(sig);
        wait(std::chrono::seconds(5));
    }

    std::string log() const { return slurp((root_ / "cache/log").string()); }
    std::string console() const { return slurp((root_ / "stdout").string()) + slurp((root_ / "stderr").string()); }

    std::size_t count(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // Milliseconds since start at which the log first holds `n` lines containing text.
    long long waitForCount(const std::string& text, std::size_t n, std::chrono::milliseconds limit) const {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (count(text) >= n)
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Seconds of CPU the process has used (user + system).
    double cpuSeconds() const {
        std::string stat = slurp("/proc/" + std::to_string(pid_) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    fs::path root_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

#define REQUIRE_STAGE(program)                                                   \
    if (!(program).ready()) GTEST_SKIP() << "staged program not built";

// Skips when another instance holds the shared lock file.
#define SKIP_IF_LOCKED(program)                                                  \
    if ((program).console().find("Program has already started") != std::string::npos) \
        GTEST_SKIP() << "another instance holds the lock file";

// Wall-clock bounds here are ten times what the behaviour needs, so a busy
// machine does not fail them; the rhythm itself is checked through the
// figures the program logs (the period a cycle ran after follows from the
// processing time of the one before), which no load changes.
TEST(Process, DebugRunLogsStartUpThenCyclesOnTheirRhythm) {
    StagedProgram program;
    REQUIRE_STAGE(program);
    program.start({"-d"});
    // Timed from the end of start-up: the processing thread starts right after "First start:".
    const long long constructed = program.waitForCount("First start:", 1, std::chrono::seconds(60));
    SKIP_IF_LOCKED(program);
    ASSERT_GT(constructed, 0) << program.console();
    const long long first = program.waitForCount("Processing time:", 1, std::chrono::seconds(30));
    const long long second = program.waitForCount("Processing time:", 2, std::chrono::seconds(60));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0) << program.console();

    ASSERT_GT(first, 0) << program.log();
    ASSERT_GT(second, 0) << program.log();
    // The start delay (2 s) comes before the first cycle; the lines are seen
    // by polling, so up to half a second of it may hide in a late look.
    EXPECT_GE(first - constructed, 1500);
    EXPECT_LE(first - constructed, 30000);

    // Each line: "Processing time: t ms | Period: p ms": the first cycle runs
    // after the initial 100 ms period, the second after max(100, 5000 - t1).
    const std::regex figures(R"(Processing time: (\d+) ms \| Period: (\d+) ms)");
    std::vector<std::pair<long, long>> cycles;
    const std::string cycleLog = program.log();
    for (std::sregex_iterator it(cycleLog.begin(), cycleLog.end(), figures), end; it != end; ++it)
        cycles.emplace_back(std::stol((*it)[1]), std::stol((*it)[2]));
    ASSERT_GE(cycles.size(), 2u) << cycleLog;
    EXPECT_EQ(cycles[0].second, 100);
    EXPECT_EQ(cycles[1].second, std::max(100L, 5000 - cycles[0].first)) << cycleLog;
    // The second cycle comes no sooner than its period (less the polling
    // slack) and well within ten times the 5 s rhythm.
    EXPECT_GE(second - first, cycles[1].second - 500);
    EXPECT_LE(second - first, 50000);

    const std::string log = program.log();
    const std::size_t os = log.find("[INF] [controller] OS info: Linux ");
    const std::size_t firstStart = log.find("[INF] [controller] First start: 1 ");
    ASSERT_NE(os, std::string::npos) << log;
    ASSERT_NE(firstStart, std::string::npos) << log;
    EXPECT_LT(os, firstStart);
    const std::size_t banner = log.find("[INF] [talvoro] Talvoro - by Bramblex Group - ");
    ASSERT_NE(banner, std::string::npos) << log;  // the build stages the version resource
    EXPECT_LT(banner, os);
    const std::regex line(
        R"(\[INF\] \[controller\] Processing time: \d+ ms \| Period: \d+ ms \| CPU: \d+\.\d{6}% \| MEM: \d+(kB|MB|GB) \n)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;

    // The next start is not the first.
    program.start({});
    EXPECT_GT(program.waitForCount("First start: 0 ", 1, std::chrono::seconds(60)), 0) << program.log();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0) << program.console() << program.log();
    EXPECT_EQ(program.count("First start: 1 "), 1u);
}

// The stop wakes the sleeping loop at once, not at the next cycle: no
// cycle starts after the signal (one under way may end), and the process is
// gone well within ten times the second an orderly stop takes.
TEST(Process, TerminationSignalEndsInOrderPromptly) {
    // The signal is sent once the named line is logged, plus a delay: during
    // the start delay, right as the first cycle ends, and between cycles.
    struct Case {
        int sig;
        const char* after;
        int extraMs;
    } cases[] = {{SIGTERM, "First start:", 200},
                 {SIGTERM, "Processing time:", 0},
                 {SIGTERM, "Processing time:", 1500},
                 {SIGINT, "Processing time:", 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + " after " + c.after + " + " + std::to_string(c.extraMs) + " ms");
        StagedProgram program;
        REQUIRE_STAGE(program);
        program.start({"-d"});
        const long long seen = program.waitForCount(c.after, 1, std::chrono::seconds(60));
        SKIP_IF_LOCKED(program);
        ASSERT_GT(seen, 0) << program.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.extraMs));
        const std::size_t cyclesBefore = program.count("Processing time:");
        const auto sent = Clock::now();
        program.signal(c.sig);
        const int status = program.wait(std::chrono::seconds(10));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        EXPECT_EQ(status, 0) << program.console();
        EXPECT_LT(took, 10000);
        EXPECT_LE(program.count("Processing time:"), cyclesBefore + 1) << "a cycle started after the signal";
        const std::string log = program.log();
        const std::size_t exitLine = log.find("[INF] [controller] Exit from processing thread ");
        const std::size_t shutdown = log.find("[INF] [talvoro] Talvoro is shutting down ");
        ASSERT_NE(exitLine, std::string::npos) << log;
        ASSERT_NE(shutdown, std::string::npos) << log;
        EXPECT_LT(exitLine, shutdown);
    }
}

// Started with SIGHUP ignored (nohup and the like), the program outlives its
// terminal: a hang-up changes nothing, and it still stops in order on SIGTERM.
TEST(Process, InheritedIgnoredHangUpStaysIgnored) {
    StagedProgram program;
    REQUIRE_STAGE(program);
    program.start({"-d"}, [] { ::signal(SIGHUP, SIG_IGN); });
    ASSERT_GT(program.waitForCount("Processing time:", 1, std::chrono::seconds(60)), 0) << program.console();
    SKIP_IF_LOCKED(program);
    program.signal(SIGHUP);
    const std::size_t cycles = program.count("Processing time:");
    // Two more cycles after the hang-up: it reached the program and was ignored.
    EXPECT_GT(program.waitForCount("Processing time:", cycles + 2, std::chrono::seconds(60)), 0) << program.log();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.count("Talvoro is shutting down"), 0u);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0) << program.console();
    EXPECT_EQ(program.count("Talvoro is shutting down"), 1u);
}

// `talvoro | head -c 200`: the reader goes away after 200 bytes. The program
// is not killed by SIGPIPE (at any point of its start), goes on logging to
// its log file and still stops in order.
TEST(Process, ConsoleThatGoesAwayLeavesTheProgramRunningAndLogging) {
    StagedProgram program;
    REQUIRE_STAGE(program);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    program.start({"-d"}, [&] {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    });
    ::close(pipeFds[1]);
    std::string head;
    char block[200];
    while (head.size() < 200) {
        const ssize_t n = ::read(pipeFds[0], block, 200 - head.size());
        if (n <= 0) break;
        head.append(block, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    SKIP_IF_LOCKED(program);
    EXPECT_EQ(head.size(), 200u) << program.console();
    // Cycles go on after the reader left, each writing its line to the closed pipe.
    EXPECT_GT(program.waitForCount("Processing time:", 2, std::chrono::seconds(60)), 0) << program.log();
    EXPECT_TRUE(program.running()) << "ended by a signal:\n" << program.log();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0) << program.console();
    EXPECT_EQ(program.count("Talvoro is shutting down"), 1u) << program.log();
}

TEST(Process, IdleBetweenCyclesCostsNearlyNoCpu) {
    StagedProgram program;
    REQUIRE_STAGE(program);
    program.start({"-d"});
    // Measured from the end of the first cycle, over a window that ends a
    // second before the next one can start: the next cycle waits for its
    // period (5 s less the first cycle's processing time, as logged), which a
    // busy machine only stretches.
    const long long first = program.waitForCount("Processing time:", 1, std::chrono::seconds(60));
    SKIP_IF_LOCKED(program);
    ASSERT_GT(first, 0) << program.console();
    const double before = program.cpuSeconds();
    std::smatch figures;
    const std::string firstLog = program.log();
    ASSERT_TRUE(std::regex_search(firstLog, figures, std::regex(R"(Processing time: (\d+) ms)"))) << firstLog;
    const long long window = std::min(3500LL, std::max(100LL, 5000 - std::stoll(figures[1].str())) - 1000);
    if (window < 500) GTEST_SKIP() << "the first cycle took " << figures[1] << " ms: no idle window before the next";
    std::this_thread::sleep_for(std::chrono::milliseconds(window));
    const double after = program.cpuSeconds();
    const std::size_t cycles = program.count("Processing time:");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0);
    ASSERT_GE(before, 0.0);
    ASSERT_EQ(cycles, 1u) << "a second cycle fell into the idle window";
    RecordProperty("idle_cpu_seconds_per_3_5s", std::to_string((after - before) * 3500.0 / static_cast<double>(window)));
    EXPECT_LT((after - before) * 3500.0 / static_cast<double>(window), 0.08)
        << "CPU seconds used between cycles, per 3.5 s (window " << window << " ms)";
}

TEST(Process, StatusShowsTheProgramsOwnCpuAndMemory) {
    StagedProgram program;
    REQUIRE_STAGE(program);
    program.start({"-d"});
    // Two cycles come some 7 s after the start (2 s delay, one 5 s period):
    // ten times that, for a sanitizer build on a busy machine.
    const long long second = program.waitForCount("Processing time:", 2, std::chrono::seconds(90));
    SKIP_IF_LOCKED(program);
    ASSERT_GT(second, 0) << program.console();
    std::string ps;
    if (FILE* pipe = ::popen(("ps -o rss= -p " + std::to_string(program.pid())).c_str(), "r")) {
        char line[64] = {0};
        if (std::fgets(line, sizeof line, pipe)) ps = line;
        ::pclose(pipe);
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::seconds(10)), 0);
    ASSERT_FALSE(ps.empty());
    // The cycle's own figures, as the status object carries them: the second
    // cycle has a CPU sample to compare with, and memory in the log's units.
    const std::string log = program.log();
    const std::regex line(R"(CPU: (\d+\.\d+)% \| MEM: (\d+)(kB|MB|GB))");
    std::vector<std::smatch> cycles;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        cycles.push_back(*it);
    ASSERT_GE(cycles.size(), 2u) << log;
    const std::smatch& last = cycles.back();
    const double cpu = std::stod(last[1].str());
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);
    const double shown = std::stod(last[2].str());
    const double scale = last[3] == "kB" ? 1.0 : last[3] == "MB" ? 1024.0 : 1048576.0;
    const double rssKb = std::stod(ps);
    EXPECT_GT(shown, 0.0);
    // The log truncates to whole units; the resident size moves a little between reads.
    EXPECT_LE(shown * scale, rssKb * 1.2) << log;
    EXPECT_GE((shown + 1) * scale, rssKb * 0.8) << log;
}

}  // namespace
