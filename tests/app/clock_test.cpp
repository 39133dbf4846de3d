#include "app/clock.h"

#include <gtest/gtest.h>

TEST(ClockSeam, FakeClockDrivesBothClocksAndRealClockReturnsAfterwards) {
    {
        clockseam::FakeClock fake(5000, 7000000);
        EXPECT_EQ(clockseam::wallMs(), 5000);
        EXPECT_EQ(clockseam::monotonicNs(), 7000000);
        fake.advanceMs(1500);
        EXPECT_EQ(clockseam::wallMs(), 6500);
        EXPECT_EQ(clockseam::wallSeconds(), 6);
        EXPECT_EQ(clockseam::monotonicMs(), 1507);
    }
    EXPECT_GT(clockseam::wallMs(), 1600000000000LL);
    const auto a = clockseam::monotonicNs();
    EXPECT_GE(clockseam::monotonicNs(), a);
}

// Real waits (the processing loop's sleep, a transfer's deadline) read the
// real monotonic clock, which a fake clock neither replaces nor moves.
TEST(ClockSeam, RealMonotonicClockIgnoresAFakeClock) {
    const std::int64_t before = clockseam::realMonotonicNs();
    clockseam::FakeClock fake(5000, 7000000);
    fake.advanceMs(3600 * 1000);
    const std::int64_t after = clockseam::realMonotonicNs();
    EXPECT_EQ(clockseam::monotonicNs(), 7000000 + 3600LL * 1000000000LL);
    EXPECT_GE(after, before);
    EXPECT_LT(after - before, 3600LL * 1000000000LL) << "the fake's hour moved the real clock";
}
