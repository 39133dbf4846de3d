/*
 * Tests the Platform helpers: doPopenRead capturing a shell command's standard output,
 * doSleepInterruptible with the stop request that signal handlers or doRequestStop set, and the
 * terminal queries. A test that sets the stop request runs its body in a forked child through
 * EXPECT_EXIT. It reports by exit code: 0 when every check held, and 10 to 13 to mark which check
 * failed.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(PopenRead, CapturesStandardOutputOnly) {
    struct Case {
        const char* what;
        std::string command;
        std::string expected;
    };
    // doPopenRead is expected to return true for every case, even with a non-zero exit status or a
    // command that cannot be found. The missing command's shell error goes to /dev/null, so the
    // captured text is empty.
    const std::vector<Case> cases = {
        {"prints nothing", "true", ""},
        {"raw bytes kept", "printf 'a\\nb\\n\\tc'", "a\nb\n\tc"},
        {"standard error not captured", "echo out; echo err >&2", "out\n"},
        {"exit status ignored", "echo x; exit 3", "x\n"},
        {"missing command", "talvoro-no-such-command-xyz 2>/dev/null", ""},
    };
    for (const Case& c : cases) {
        // Starting from "stale" shows that an expected empty result replaced the buffer rather
        // than leaving or appending to it.
        std::string out = "stale";
        EXPECT_TRUE(Platform::doPopenRead(c.command, out)) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(PopenRead, LongOutputArrivesWholeAndInOrder) {
    std::string out;
    ASSERT_TRUE(Platform::doPopenRead("seq 1 20000", out));
    std::string expected;
    for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
    // The expected text spans more than ten 4096-byte blocks, so output cut off after a single
    // block would fail the comparison.
    EXPECT_GT(expected.size(), 4096u * 10);
    EXPECT_EQ(out, expected);
}

TEST(SleepInterruptible, SleepsTheWholeTimeWithoutAStop) {
    // Zero and negative durations still count as a completed sleep (true) while no stop is
    // pending.
    EXPECT_TRUE(Platform::doSleepInterruptible(0));
    EXPECT_TRUE(Platform::doSleepInterruptible(-1));
    const auto start = Clock::now();
    EXPECT_TRUE(Platform::doSleepInterruptible(0.05));
    EXPECT_GE(secondsSince(start), 0.05);
}

TEST(SleepInterruptible, ATerminationSignalEndsTheSleepAtOnce) {
    // The stop request is never cleared, so this runs in a child process.
    EXPECT_EXIT(
        {
            Platform::doInstallSignalHandlers();
            if (Platform::isStopRequested()) std::_Exit(10);
            const pthread_t sleeper = pthread_self();
            std::thread killer([sleeper] {
                // The 100 ms pause lets the sleeper enter its 20 s sleep before SIGTERM is sent to
                // that thread through pthread_kill.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pthread_kill(sleeper, SIGTERM);
            });
            const auto start = Clock::now();
            const bool slept = Platform::doSleepInterruptible(20.0);
            const double took = secondsSince(start);
            killer.join();
            std::_Exit(!slept && Platform::isStopRequested() && took < 5.0 ? 0 : 11);
        },
        testing::ExitedWithCode(0), "");
}

// SIGINT is raised before any sleep, so both the zero-length and the 1 s sleep must report the
// stop by returning false.
TEST(SleepInterruptible, SigintAlsoRequestsAStopAndZeroSleepReportsIt) {
    EXPECT_EXIT(
        {
            Platform::doInstallSignalHandlers();
            ::raise(SIGINT);
            std::_Exit(Platform::isStopRequested() && !Platform::doSleepInterruptible(0) &&
                               !Platform::doSleepInterruptible(1.0)
                           ? 0
                           : 12);
        },
        testing::ExitedWithCode(0), "");
}

// No signal handlers are installed here, so the stop comes only from doRequestStop.
TEST(SleepInterruptible, RequestedStopReturnsAtOnce) {
    EXPECT_EXIT(
        {
            Platform::doRequestStop();
            const auto start = Clock::now();
            const bool slept = Platform::doSleepInterruptible(10.0);
            std::_Exit(!slept && secondsSince(start) < 1.0 ? 0 : 13);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Terminal, QueriesAgreeWithEachOther) {
    int rows = -1, columns = -1;
    Platform::getTerminalSize(rows, columns);
    // The sizes are checked only without a terminal, where both must be 0; on a real terminal any
    // values are accepted.
    if (!Platform::isStdoutTty()) {
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(columns, 0);
    }
    Platform::doInitTerminal();
}

}  // namespace
