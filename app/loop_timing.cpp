/*
 * Implements the loop's timing rule as saturating int counters. advance adds waited time to
 * elapsed_ and eventCounter_; a due cycle then calls takeEventRead, and finishCycle sets the next
 * period, clears elapsed_ and adds the cycle's own time to eventCounter_.
 */
#include "app/loop_timing.h"

#include <algorithm>
#include <limits>

namespace {

// Adds a non-negative amount, saturating instead of overflowing when nothing
// resets the counter.
int addSaturated(int counter, std::int64_t ms) {
    // Clamping first keeps the 64-bit sum exact; for example, a counter of INT_MAX-10 plus 50 ms
    // gives INT_MAX rather than a wrapped negative value.
    const std::int64_t add = std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max());
    const std::int64_t sum = static_cast<std::int64_t>(counter) + add;
    return static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max()));
}

}  // namespace

LoopTiming::LoopTiming(const LoopTimingConfig& config, bool active)
    : config_(config), period_(config.tickMs), eventCounter_(config.eventEveryMs), wasActive_(active) {}

int LoopTiming::untilDue() const { return std::max(0, period_ - elapsed_); }

bool LoopTiming::advance(std::int64_t ms, bool active) {
    ms = std::max<std::int64_t>(0, ms);
    elapsed_ = addSaturated(elapsed_, ms);
    eventCounter_ = addSaturated(eventCounter_, ms);
    // A change of activity makes a cycle due before the period ends.
    return elapsed_ >= period_ || active != wasActive_;
}

bool LoopTiming::takeEventRead() {
    if (eventCounter_ < config_.eventEveryMs) return false;
    eventCounter_ = 0;
    return true;
}

void LoopTiming::finishCycle(std::int64_t processingMs, bool active) {
    period_ = nextPeriod(processingMs, active, config_);
    elapsed_ = 0;
    // The journal's rhythm is of real time: the cycle's own time counts too.
    eventCounter_ = addSaturated(eventCounter_, processingMs);
    wasActive_ = active;
}

int nextPeriod(std::int64_t processingMs, bool active, const LoopTimingConfig& config) {
    const std::int64_t rhythm = active ? config.activeMs : config.inactiveMs;
    const std::int64_t t = std::max<std::int64_t>(0, processingMs);
    // With activeMs 5000, a 1200 ms cycle gives 3800, and a 4950 ms cycle gives max(100, 50) =
    // 100.
    return static_cast<int>(std::max<std::int64_t>(config.tickMs, rhythm - t));
}

std::int64_t residentMb(std::int64_t kb) {
    if (kb <= 0) return 0;
    // 1535 kB gives 1, and 1536 kB gives 2.
    return kb / 1024 + (kb % 1024 >= 512 ? 1 : 0);
}
