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

TEST(LoopTiming, MemoryScalingAndItsUnit) {
    struct Case {
        std::int64_t kb;
        std::int64_t scaled;
        const char* unit;
    } cases[] = {
        {0, 0, "kB"},          {1024, 1024, "kB"},       {1025, 1, "MB"},
        {48 * 1024, 48, "MB"}, {1048576, 1024, "MB"},    {1049599, 1024, "MB"},
        {1049600, 1, "GB"},    {3LL << 20 | 5, 3, "GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kb);
        EXPECT_EQ(scaleMemoryKb(c.kb), c.scaled);
        EXPECT_EQ(memoryUnitKb(c.kb), c.unit);
    }
}

}  // namespace
