/*
 * Checks that SystemInfoCollector::collectAll serves records from per-tier caches. A tier reruns
 * only once its period has passed on the fake clock: 2 s for the fast tier, 60 s for the slow and
 * 600 s for the static. Tiers come back in a fixed order, each closed by a collector_perf timing
 * record, and disabled tiers or timings add nothing. The tests change the board name and the GPU
 * busy file in a MachineCopy and read which tier picked up the change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/root_path.h"
#include "hardware/system_info.h"
#include "reader/reader_fixture.h"

using storage_reader::DeviceInfo;
using storage_reader::getParameterValue;

namespace {

// Returns the first record of the kind, or nullptr so callers can test for absence.
const DeviceInfo* find(const std::vector<DeviceInfo>& list, const std::string& kind) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.kind == kind; });
    return it == list.end() ? nullptr : &*it;
}

const std::string kBoard = "/sys/devices/virtual/dmi/id/board_name";
const std::string kBusy = "/sys/devices/pci0000:00/0000:00:01.1/0000:03:00.0/gpu_busy_percent";

// The board name as the fast tier's motherboard record and the static tier's dmi record show it,
// plus the slow tier's busy percent; a field stays empty when its record is missing.
struct Seen {
    std::string boardInFastTier, boardInStaticTier, gpuBusy;
};

Seen seen(const std::vector<DeviceInfo>& list) {
    Seen s;
    if (const auto* board = find(list, "motherboard")) s.boardInFastTier = getParameterValue(*board, "motherboard.board_name");
    if (const auto* dmi = find(list, "dmi")) s.boardInStaticTier = getParameterValue(*dmi, "dmi.board_name");
    for (const auto& d : list) {
        if (d.kind == "gpu" && d.name == "0000:03:00.0") s.gpuBusy = getParameterValue(d, "gpu.gpu_busy_percent");
    }
    return s;
}

}  // namespace

TEST(TieredCollection, RefreshesEachTierOnItsOwnPeriod) {
    readertest::MachineCopy copy;
    rootfs::ScopedRoot root(copy.root());
    clockseam::FakeClock clock;
    const storage_reader::SystemInfoCollector collector(storage_reader::SystemInfoCollectorOptions{});

    // The first call finds an empty cache, so every enabled tier runs.
    const auto first = collector.collectAll();
    ASSERT_NE(find(first, "gpu"), nullptr);
    copy.write(kBoard, "Changed Board\n");
    copy.write(kBusy, "99\n");

    clock.advanceMs(1000);  // nothing due: the very same records
    const auto second = collector.collectAll();
    ASSERT_EQ(second.size(), first.size());
    // Kinds, names and key counts all match, so the earlier records were served unchanged.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].kind, first[i].kind);
        EXPECT_EQ(second[i].name, first[i].name);
        EXPECT_EQ(second[i].parameters.size(), first[i].parameters.size());
    }
    Seen s = seen(second);
    EXPECT_EQ(s.boardInFastTier, "ROG STRIX X570-E GAMING");

    clock.advanceMs(1000);  // 2 s: the fast tier (thermal, motherboard) only
    s = seen(collector.collectAll());
    EXPECT_EQ(s.boardInFastTier, "Changed Board");
    EXPECT_EQ(s.boardInStaticTier, "ROG STRIX X570-E GAMING");
    // Still 37: the slow tier, which holds the gpu records, has not run again.
    EXPECT_EQ(s.gpuBusy, "37");

    clock.advanceMs(58000);  // 60 s: the slow tier too
    s = seen(collector.collectAll());
    EXPECT_EQ(s.gpuBusy, "99");
    // Still the old name: the static tier waits for 600 s.
    EXPECT_EQ(s.boardInStaticTier, "ROG STRIX X570-E GAMING");

    clock.advanceMs(540000);  // 600 s: the static tier
    s = seen(collector.collectAll());
    EXPECT_EQ(s.boardInStaticTier, "Changed Board");
}

TEST(TieredCollection, ReturnsTiersInOrderEachEndingWithItsTiming) {
    rootfs::ScopedRoot root(readertest::machineRoot());
    clockseam::FakeClock clock;
    const auto list = storage_reader::SystemInfoCollector(storage_reader::SystemInfoCollectorOptions{}).collectAll();

    // Tier of every record, from the timing record that closes its tier.
    std::vector<std::string> tiers;
    std::vector<std::string> kindsOfTier;
    std::vector<std::vector<std::string>> kinds;
    // Records accumulate until a collector_perf record, whose name is the tier they belong to.
    for (const auto& d : list) {
        if (d.kind != "collector_perf") {
            kindsOfTier.push_back(d.kind);
            continue;
        }
        tiers.push_back(d.name);
        EXPECT_EQ(getParameterValue(d, "collector." + d.name + ".duration_ms"), "0");  // fake clock stands still
        kinds.push_back(std::move(kindsOfTier));
        kindsOfTier.clear();
    }
    EXPECT_TRUE(kindsOfTier.empty()) << "records after the last timing record";
    ASSERT_EQ(tiers, (std::vector<std::string>{"fast", "medium", "slow", "static"}));
    const auto has = [](const std::vector<std::string>& v, const char* kind) {
        return std::find(v.begin(), v.end(), kind) != v.end();
    };
    // The motherboard record comes last in the fast tier, and no motherboard_hwmon_pending record
    // is published.
    EXPECT_EQ(kinds[0].back(), "motherboard");  // thermal records, then the board
    EXPECT_FALSE(has(kinds[0], "motherboard_hwmon_pending"));
    EXPECT_TRUE(has(kinds[2], "gpu"));
    EXPECT_TRUE(has(kinds[2], "chipset"));
    EXPECT_EQ(kinds[3], (std::vector<std::string>{"dmi"}));
    // The chipset records live in the slow tier, so the board never sees them.
    EXPECT_EQ(getParameterValue(*find(list, "motherboard"), "motherboard.chipset_name"), "unavailable");
}

TEST(TieredCollection, DisabledTiersAndTimingsContributeNothing) {
    rootfs::ScopedRoot root(readertest::machineRoot());
    clockseam::FakeClock clock;
    storage_reader::SystemInfoCollectorOptions options;
    options.enableMedium = options.enableSlow = options.enableStatic = options.enablePerf = false;
    storage_reader::SystemInfoCollector collector(options);
    auto list = collector.collectAll();
    ASSERT_FALSE(list.empty());
    // With only the fast tier and no timings, the list ends with the board record.
    EXPECT_EQ(list.back().kind, "motherboard");
    EXPECT_EQ(find(list, "collector_perf"), nullptr);
    EXPECT_EQ(find(list, "gpu"), nullptr);
    EXPECT_EQ(find(list, "dmi"), nullptr);

    // New options empty the cache: the next call runs every enabled tier at once.
    options.enableStatic = true;
    // setOptions empties the cache, so the static tier runs now although no time has passed.
    collector.setOptions(options);
    list = collector.collectAll();
    EXPECT_NE(find(list, "dmi"), nullptr);
}
