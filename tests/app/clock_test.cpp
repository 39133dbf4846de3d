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
