// The processing loop's timing rule, run tick by tick without threads.
#include "app/loop_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Trace {
    std::vector<int> eventCycles;    // 1-based cycles that read the journal
    std::vector<int> cycleStartsMs;  // tick time at which each cycle started
    std::vector<int> periods;        // period after each cycle
};

// Runs `cycles` cycles that each take `processingMs`, from the start delay on.
Trace run(int cycles, std::int64_t processingMs, const LoopTimingConfig& config = LoopTimingConfig()) {
    LoopTiming timing(config, true);
    Trace trace;
    int tickTime = config.startDelayMs;
    for (int cycle = 1; cycle <= cycles;) {
        tickTime += config.tickMs;
        if (!timing.tick(true)) continue;
        trace.cycleStartsMs.push_back(tickTime);
        if (timing.takeEventRead()) trace.eventCycles.push_back(cycle);
        timing.finishCycle(processingMs, true);
        trace.periods.push_back(timing.period());
        ++cycle;
    }
    return trace;
}

TEST(LoopTiming, JournalReadRhythmFollowsCycleDuration) {
    struct Case {
        std::int64_t processingMs;
        std::vector<int> eventCycles;
    } cases[] = {
        {50, {1, 4, 7, 10}},
        {0, {1, 4, 7, 10}},
        {300, {1, 5, 9}},
        {5200, {1}},  // minimum period: one tick per cycle, so 150 cycles until the next read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processingMs);
        const Trace trace = run(10, c.processingMs);
        EXPECT_EQ(trace.eventCycles, c.eventCycles);
    }
}

TEST(LoopTiming, FirstCycleAfterStartDelayAndOneTickThenSteadyRhythm) {
    const Trace trace = run(4, 50);
    ASSERT_EQ(trace.cycleStartsMs.size(), 4u);
    EXPECT_EQ(trace.cycleStartsMs[0], 2100);
    // Period 4950 ms = 50 ticks (the tick after 49 ticks is still short).
    EXPECT_EQ(trace.cycleStartsMs[1] - trace.cycleStartsMs[0], 5000);
    EXPECT_EQ(trace.cycleStartsMs[2] - trace.cycleStartsMs[1], 5000);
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

TEST(LoopTiming, SlowCycleIsFollowedByMinimumPeriod) {
    LoopTiming timing;
    while (!timing.tick(true)) {
    }
    timing.finishCycle(5200, true);
    EXPECT_EQ(timing.period(), 100);
    EXPECT_TRUE(timing.tick(true));  // the very next tick runs the next cycle
}

TEST(LoopTiming, ActivityChangeRunsCycleAtOnce) {
    LoopTiming timing;
    ASSERT_TRUE(timing.tick(true));
    timing.finishCycle(0, true);
    EXPECT_FALSE(timing.tick(true));
    EXPECT_TRUE(timing.tick(false));
    timing.finishCycle(0, false);
    EXPECT_EQ(timing.period(), 8000);
}

TEST(LoopTiming, EventCounterResetsOnlyWhenRead) {
    LoopTiming timing;
    EXPECT_TRUE(timing.takeEventRead());
    EXPECT_FALSE(timing.takeEventRead());
    for (int i = 0; i < 149; ++i) timing.tick(true);
    EXPECT_FALSE(timing.takeEventRead());
    timing.tick(true);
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
