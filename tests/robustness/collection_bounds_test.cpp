// Bounds of the system collectors' bookkeeping: processor lists of garbage
// expand to a bounded list, a tier's due time never overflows, and a tier that
// keeps failing the same way is reported once.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/temp_stage.h"
#include "hardware/collection_tier.h"
#include "hardware/collector_text.h"

namespace {

using storage_reader::DeviceInfo;
using storage_reader::expandCpuRangeList;

// Each big case would expand to far more than 65537 entries: a million single numbers, 200000
// two-number ranges (400000 numbers), and 100000 ranges of 100000 numbers each. Only the count and
// the start of the last entry are checked.
TEST(CpuRangeList, EveryEntryCountsAgainstTheBound) {
    struct Case {
        const char* what;
        std::string text;
        std::string firstKept;  // the first piece of the kept rest
    };
    std::string singles;
    // The numbers repeat modulo 64, so the piece at position 65536 reads "0," because 65536 % 64
    // == 0. That piece is the expected start of the kept rest.
    for (int i = 0; i < 1000000; ++i) singles += std::to_string(i % 64) + ",";
    std::string ranges;
    for (int i = 0; i < 200000; ++i) ranges += "0-1,";
    std::string wide;
    for (int i = 0; i < 100000; ++i) wide += "0-99999,";
    const Case cases[] = {
        {"a million single numbers", singles, std::to_string(65536 % 64) + ","},
        {"many small ranges", ranges, "0-1,"},
        {"many ranges each too wide", wide, "0-99999,"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> out = expandCpuRangeList(c.text);
        // 65537 leaves room for the expanded entries plus one last entry that carries the rest
        // unexpanded.
        ASSERT_LE(out.size(), 65537u) << c.what;
        // rfind with position 0 is a starts-with test: it returns 0 only when the last entry
        // begins with firstKept.
        EXPECT_EQ(out.back().rfind(c.firstKept, 0), 0u) << c.what << ": the rest is kept as text";
    }
    // A short list is still expanded in full and in order: the range 0-3 gives four entries, then
    // 8.
    EXPECT_EQ(expandCpuRangeList("0-3,8"), (std::vector<std::string>{"0", "1", "2", "3", "8"}));
}

// For both periods the due time must stop at the int64 maximum instead of wrapping past it. So
// after a year the tier is still not due, and the collector has run once.
TEST(CollectionTier, AnAbsurdPeriodNeverComesDueAndNeverOverflows) {
    for (const std::int64_t period : {std::numeric_limits<std::int64_t>::max(), std::int64_t{9223372036854}}) {
        clockseam::FakeClock clock;
        std::int64_t due = 0;
        std::vector<DeviceInfo> cached;
        int runs = 0;
        // Counts calls only; the cached list is never touched.
        const auto collect = [&](std::vector<DeviceInfo>&) { ++runs; };
        // With due at 0, this first call is due at once and sets the new due time.
        storage_reader::runCollectionTier("fast", clockseam::monotonicNs(), period, false, due, cached, collect);
        EXPECT_EQ(due, std::numeric_limits<std::int64_t>::max());
        // One year, in milliseconds.
        clock.advanceMs(365LL * 24 * 3600 * 1000);
        storage_reader::runCollectionTier("fast", clockseam::monotonicNs(), period, false, due, cached, collect);
        EXPECT_EQ(runs, 1) << period;
    }
}

TEST(CollectionTier, AFailureIsReportedOncePerDistinctMessage) {
    talvoro_test::TempStage stage;
    clockseam::FakeClock clock;
    std::int64_t due = 0;
    std::vector<DeviceInfo> cached;
    std::string message = "first fault";
    // Adds one entry before throwing, to show that what was gathered before the failure is kept in
    // the cache.
    const auto failing = [&](std::vector<DeviceInfo>& list) {
        list.emplace_back();
        list.back().name = "partial";
        throw std::runtime_error(message);
    };
    testing::internal::CaptureStderr();
    for (int cycle = 0; cycle < 6; ++cycle) {
        // Cycles 0 to 2 fail with the first message and cycles 3 to 5 with the second, so each
        // message repeats three times in a row.
        if (cycle == 3) message = "second fault";
        storage_reader::runCollectionTier("slow-test", clockseam::monotonicNs(), 1000, true, due, cached, failing);
        ASSERT_EQ(cached.size(), 2u) << "what was collected, then the timing record";
        EXPECT_EQ(cached.front().name, "partial");
        // Moving on by exactly the 1000 period makes the next call due.
        clock.advanceMs(1000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // find equal to rfind means the text occurs at most once. The checks below prove it occurs at
    // all.
    EXPECT_EQ(err.find("first fault"), err.rfind("first fault")) << err;
    EXPECT_EQ(err.find("second fault"), err.rfind("second fault")) << err;
    EXPECT_NE(err.find("[ERR] [hardware] Collector tier slow-test failed: first fault"), std::string::npos) << err;
    EXPECT_NE(err.find("second fault"), std::string::npos) << err;
}

}  // namespace
