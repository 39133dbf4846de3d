#include "app/loop_timing.h"

#include <algorithm>
#include <limits>

LoopTiming::LoopTiming(const LoopTimingConfig& config, bool active)
    : config_(config), period_(config.tickMs), eventCounter_(config.eventEveryMs), wasActive_(active) {}

bool LoopTiming::tick(bool active) {
    // Counters saturate instead of overflowing when nothing resets them.
    const int limit = std::numeric_limits<int>::max() - config_.tickMs;
    if (eventCounter_ < limit) eventCounter_ += config_.tickMs;
    if (elapsed_ < limit) elapsed_ += config_.tickMs;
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
    wasActive_ = active;
}

int nextPeriod(std::int64_t processingMs, bool active, const LoopTimingConfig& config) {
    const std::int64_t rhythm = active ? config.activeMs : config.inactiveMs;
    const std::int64_t t = std::max<std::int64_t>(0, processingMs);
    return static_cast<int>(std::max<std::int64_t>(config.tickMs, rhythm - t));
}

std::int64_t residentMb(std::int64_t kb) {
    if (kb <= 0) return 0;
    return kb / 1024 + (kb % 1024 >= 512 ? 1 : 0);
}
