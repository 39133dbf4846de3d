// The processing loop's timing rule, run step by step without threads or clocks.
#include "app/loop_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

struct Trace {
    std::vector<int> eventCycles;    // 1-based cycles that read the journal
    std::vector<int> cycleStartsMs;  // time at which each cycle started
    std::vector<int> periods;        // period after each cycle
};

// Runs `cycles` cycles that each take `processingMs`, from the start delay
// on, the way the loop does: sleep untilDue, then advance by what passed.
// `lateMs` is how much later than asked each sleep ends.
Trace run(int cycles, std::int64_t processingMs, const LoopTimingConfig& config = LoopTimingConfig(), int lateMs = 0) {
    LoopTiming timing(config, true);
    Trace trace;
    int now = config.startDelayMs;
    for (int cycle = 1; cycle <= cycles;) {
        const int slept = timing.untilDue() + lateMs;
        now += slept;
        if (!timing.advance(slept, true)) continue;
        trace.cycleStartsMs.push_back(now);
        if (timing.takeEventRead()) trace.eventCycles.push_back(cycle);
        timing.finishCycle(processingMs, true);
        now += static_cast<int>(std::max<std::int64_t>(0, processingMs));
        trace.periods.push_back(timing.period());
        ++cycle;
    }
    return trace;
}

TEST(LoopTiming, JournalIsReadOnceItsRhythmHasPassedInRealTime) {
    LoopTimingConfig every4s;
    every4s.activeMs = 4000;
    struct Case {
        const char* what;
        std::int64_t processingMs;
        LoopTimingConfig config;
        int lateMs;
        std::vector<int> eventCycles;
    } cases[] = {
        {"instant cycles", 0, LoopTimingConfig(), 0, {1, 4, 7, 10}},
        {"short cycles", 50, LoopTimingConfig(), 0, {1, 4, 7, 10}},
        // The cycle's own time counts: a 300 ms cycle keeps the 15 s rhythm.
        {"300 ms cycles", 300, LoopTimingConfig(), 0, {1, 4, 7, 10}},
        {"sleeps that end late", 300, LoopTimingConfig(), 7, {1, 4, 7, 10}},
        // Cycles 5.3 s apart: 15.9 s between reads, not 150 minimum periods.
        {"slow cycles", 5200, LoopTimingConfig(), 0, {1, 4, 7, 10}},
        {"4 s rhythm", 10, every4s, 0, {1, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Trace trace = run(10, c.processingMs, c.config, c.lateMs);
        EXPECT_EQ(trace.eventCycles, c.eventCycles);
    }
}

TEST(LoopTiming, FirstCycleAfterStartDelayAndMinimumPauseThenSteadyRhythm) {
    struct Case {
        std::int64_t processingMs;
        int startToStartMs;
    } cases[] = {{0, 5000}, {50, 5000}, {312, 5000}, {4900, 5000}, {5200, 5300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processingMs);
        const Trace trace = run(4, c.processingMs);
        ASSERT_EQ(trace.cycleStartsMs.size(), 4u);
        EXPECT_EQ(trace.cycleStartsMs[0], 2100);
        for (std::size_t i = 1; i < trace.cycleStartsMs.size(); ++i)
            EXPECT_EQ(trace.cycleStartsMs[i] - trace.cycleStartsMs[i - 1], c.startToStartMs);
    }
}

TEST(LoopTiming, NextPeriodTable) {
    struct Case {
        std::int64_t t;
        bool active;
        int period;
    } cases[] = {
        {0, true, 5000},     {312, true, 4688},   {4900, true, 100},   {4901, true, 100},
        {5200, true, 100},   {50000, true, 100},  {0, false, 8000},    {5200, false, 2800},
        {-3000, true, 5000},  // a clock set back never stretches the period
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(nextPeriod(c.t, c.active), c.period);
    }
}

TEST(LoopTiming, TheWaitIsTheTimeLeftUntilTheCycleIsDue) {
    LoopTiming timing;
    EXPECT_EQ(timing.untilDue(), 100);  // the pause before the first cycle
    ASSERT_TRUE(timing.advance(100, true));
    timing.finishCycle(312, true);
    EXPECT_EQ(timing.untilDue(), 4688);
    // Woken early (a signal, a spurious wake): not due, the rest is still to sleep.
    EXPECT_FALSE(timing.advance(1000, true));
    EXPECT_EQ(timing.untilDue(), 3688);
    EXPECT_FALSE(timing.advance(0, true));
    EXPECT_FALSE(timing.advance(-50, true));  // time never runs backwards here
    EXPECT_EQ(timing.untilDue(), 3688);
    EXPECT_TRUE(timing.advance(3688, true));
    EXPECT_EQ(timing.untilDue(), 0);
    // A sleep that ends late is still one cycle, and the next period counts
    // from the end of that cycle.
    timing.finishCycle(5200, true);
    EXPECT_EQ(timing.untilDue(), 100);
    EXPECT_TRUE(timing.advance(250, true));
    timing.finishCycle(0, true);
    EXPECT_EQ(timing.untilDue(), 5000);
}

TEST(LoopTiming, ActivityChangeRunsCycleAtOnce) {
    LoopTiming timing;
    ASSERT_TRUE(timing.advance(timing.untilDue(), true));
    timing.finishCycle(0, true);
    EXPECT_FALSE(timing.advance(100, true));
    EXPECT_TRUE(timing.advance(0, false));
    timing.finishCycle(0, false);
    EXPECT_EQ(timing.period(), 8000);
    EXPECT_EQ(timing.untilDue(), 8000);
}

TEST(LoopTiming, EventCounterResetsOnlyWhenRead) {
    LoopTiming timing;
    EXPECT_TRUE(timing.takeEventRead());
    EXPECT_FALSE(timing.takeEventRead());
    timing.advance(9000, true);
    timing.finishCycle(5999, true);
    EXPECT_FALSE(timing.takeEventRead());
    timing.advance(1, true);
    EXPECT_TRUE(timing.takeEventRead());
    // Counters saturate rather than wrap when nothing resets them.
    timing.advance(std::numeric_limits<std::int64_t>::max(), true);
    timing.advance(std::numeric_limits<int>::max(), true);
    EXPECT_EQ(timing.eventCounter(), std::numeric_limits<int>::max());
    EXPECT_EQ(timing.untilDue(), 0);
    EXPECT_TRUE(timing.takeEventRead());
}

TEST(LoopTiming, ResidentMemoryIsAlwaysWholeMegabytes) {
    struct Case {
        std::int64_t kb;
        std::int64_t mb;
    } cases[] = {
        {0, 0},        {-5, 0},         {511, 0},          {512, 1},
        {1024, 1},     {1025, 1},       {48 * 1024, 48},   {1048576, 1024},
        {1049600, 1025},                {1536 * 1024, 1536},  // 1.5 GB is 1536, not 1
        {3LL << 30, 3LL << 20},  // 3 TB of kB stays in MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kb);
        EXPECT_EQ(residentMb(c.kb), c.mb);
    }
}

}  // namespace
