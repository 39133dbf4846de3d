#pragma once
// The timing rule of the processing loop, kept free of threads and clocks so
// that it can be checked step by step.
//
// The loop sleeps until the next cycle is due (untilDue) and then tells the
// rule how many milliseconds really passed (advance). A cycle runs when the
// time since the end of the last cycle has reached the period, or when the
// interface's activity changed. The cycle's own processing time t is
// subtracted from the next period, so that cycles start about every rhythm:
//   next period = max(tickMs, rhythm - t), rhythm = activeMs (or inactiveMs).
// Journal events are read on the first cycle, then on the first cycle that
// starts once eventEveryMs have passed since the last read (cycles included).
#include <cstdint>
#include <string>

struct LoopTimingConfig {
    int startDelayMs = 2000;
    // The shortest pause between two cycles, and the pause before the first.
    int tickMs = 100;
    int activeMs = 5000;
    int inactiveMs = 8000;
    int eventEveryMs = 15000;
};

class LoopTiming {
public:
    explicit LoopTiming(const LoopTimingConfig& config = LoopTimingConfig(), bool active = true);

    // Milliseconds until the next cycle is due; 0 when it is due now.
    int untilDue() const;
    // Accounts ms milliseconds that passed outside a cycle (a negative figure
    // counts as 0); true when a cycle is due now. A wake before the time is up
    // (a signal, a stop that is not one) simply leaves the rest in untilDue.
    bool advance(std::int64_t ms, bool active);
    // Whether this cycle reads the journal. Reading resets the counter, whether
    // or not the read then succeeds, so a failing journal is retried at the
    // event rhythm rather than on every cycle.
    bool takeEventRead();
    // Ends a cycle that took processingMs (may be negative after a clock jump:
    // it is clamped to 0).
    void finishCycle(std::int64_t processingMs, bool active);

    int period() const { return period_; }
    int elapsed() const { return elapsed_; }
    int eventCounter() const { return eventCounter_; }
    const LoopTimingConfig& config() const { return config_; }

private:
    LoopTimingConfig config_;
    int period_;
    int elapsed_ = 0;
    int eventCounter_;
    bool wasActive_;
};

// The next period after a cycle of processingMs.
int nextPeriod(std::int64_t processingMs, bool active, const LoopTimingConfig& config = LoopTimingConfig());

// The program's resident size in kB as the status object's "mem_usage": always
// whole MB (1024 kB, rounded to the nearest), so the number means the same
// unit at any size and 1.5 GB reads 1536, never a bare 1.
std::int64_t residentMb(std::int64_t kb);
