// The Linux provider publishes the hardware reader's list.
#include <gtest/gtest.h>

#include "app/clock.h"
#include "app/root_path.h"
#include "reader/reader_fixture.h"
#include "sources/provider_linux.h"

TEST(ProviderWiring, HardwareInfoIsTheReadersList) {
    rootfs::ScopedRoot root(readertest::machineRoot());
    clockseam::FakeClock clock;
    ProviderLinux provider;
    const HardwareInfoResult first = provider.getHardwareInfo();
    int parameters = 0;
    bool gpu = false;
    for (const auto& device : first.data) {
        // Counts the entries of each device's info array and, when present, its additional array;
        // parameterCount must equal that sum.
        parameters += static_cast<int>(device["info"].size());
        if (device.contains("additional")) parameters += static_cast<int>(device["additional"].size());
        gpu |= device["type"] == "Gpu";
    }
    EXPECT_TRUE(gpu);
    EXPECT_GT(first.parameterCount, 20);
    EXPECT_EQ(first.parameterCount, parameters);
    // The first cycle has no earlier values, so nothing counts as updated.
    EXPECT_EQ(first.updatedCount, 0);
    // The histories live in the provider's reader: the second cycle continues them.
    const HardwareInfoResult second = provider.getHardwareInfo();
    // The unchanged fixture makes the second reading repeat the first, so the last two history
    // slots are equal.
    EXPECT_EQ(second.data[0]["info"][0]["history"][10], second.data[0]["info"][0]["history"][11]);
}
