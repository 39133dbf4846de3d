/*
 * Reads the wall and monotonic clocks, or, while a FakeClock lives, the process-wide atomic values
 * it holds. The constructor stores the fake values before setting the flag with release order, so
 * a reader that acquires the flag sees them; the destructor clears the flag and readers return to
 * the real clocks.
 */
#include "app/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace clockseam {
namespace {

std::atomic<bool> g_fake{false};
std::atomic<std::int64_t> g_fakeWallMs{0};
std::atomic<std::int64_t> g_fakeMonoNs{0};

}  // namespace

std::int64_t wallMs() {
    if (g_fake.load(std::memory_order_acquire)) return g_fakeWallMs.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::time_t wallSeconds() {
    const std::int64_t ms = wallMs();
    // Rounds toward negative infinity: -1 ms gives (-1 - 999) / 1000 = -1 second rather than 0, so
    // times before the epoch fall in the right second.
    return static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
}

std::int64_t dueAfterMs(std::int64_t nowNs, std::int64_t periodMs) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t periodNs = 0;
    // A period whose nanoseconds overflow saturates with the period's sign, and the sum saturates
    // the same way, so a huge period yields the largest time.
    if (__builtin_mul_overflow(periodMs, std::int64_t{1000000}, &periodNs)) periodNs = periodMs > 0 ? kMax : kMin;
    std::int64_t due = 0;
    if (__builtin_add_overflow(nowNs, periodNs, &due)) due = periodNs > 0 ? kMax : kMin;
    return due;
}

std::int64_t realMonotonicNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t monotonicNs() {
    if (g_fake.load(std::memory_order_acquire)) return g_fakeMonoNs.load();
    return realMonotonicNs();
}

FakeClock::FakeClock(std::int64_t wallMsStart, std::int64_t monotonicNsStart) {
    g_fakeWallMs = wallMsStart;
    g_fakeMonoNs = monotonicNsStart;
    g_fake.store(true, std::memory_order_release);
}

FakeClock::~FakeClock() { g_fake.store(false, std::memory_order_release); }

void FakeClock::advanceMs(std::int64_t ms) {
    g_fakeWallMs += ms;
    g_fakeMonoNs += ms * 1000000;
}

void FakeClock::setWallMs(std::int64_t ms) { g_fakeWallMs = ms; }
void FakeClock::setMonotonicNs(std::int64_t ns) { g_fakeMonoNs = ns; }

}  // namespace clockseam
