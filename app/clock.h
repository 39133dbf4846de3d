#pragma once
// Clock seam: the wall clock (milliseconds since the epoch) and the monotonic
// clock (nanoseconds) that refresh periods, caches and the minute/hour history
// read. Tests install a fake clock they advance by hand.
#include <cstdint>
#include <ctime>

namespace clockseam {

// Wall-clock time in milliseconds since the Unix epoch.
std::int64_t wallMs();
// Wall-clock time in whole seconds since the epoch (for local-time formatting).
std::time_t wallSeconds();
// Monotonic time in nanoseconds (arbitrary origin, never goes back).
std::int64_t monotonicNs();
// Monotonic time in milliseconds.
inline std::int64_t monotonicMs() { return monotonicNs() / 1000000; }
// The monotonic clock as it really runs, even while a fake clock is installed:
// for real waits (a sleep, a poll, a transfer's deadline), which a fake clock
// that nobody advances would stall.
std::int64_t realMonotonicNs();
inline std::int64_t realMonotonicMs() { return realMonotonicNs() / 1000000; }

// The monotonic time periodMs milliseconds after nowNs, saturating at the ends
// of the 64-bit range instead of overflowing (an absurd period never comes due).
std::int64_t dueAfterMs(std::int64_t nowNs, std::int64_t periodMs);

// A fake clock for tests. While one exists, the functions above read it.
// Only one fake may be alive at a time.
class FakeClock {
public:
    FakeClock(std::int64_t wallMsStart = 1700000000000LL, std::int64_t monotonicNsStart = 1000000000LL);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Advances both clocks by the given milliseconds.
    void advanceMs(std::int64_t ms);
    void setWallMs(std::int64_t ms);
    void setMonotonicNs(std::int64_t ns);
};

}  // namespace clockseam
