// One tier of the tiered collection: its collectors run when the tier is due,
// and what they collected replaces the tier's cached records.
#include "hardware/collection_tier.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "app/clock.h"
#include "app/log_rate.h"
#include "app/utilities.h"

namespace storage_reader {
namespace {

constexpr std::int64_t kNsPerMs = 1000000;

DeviceInfo perfRecord(const char* tier, std::int64_t elapsedNs) {
    DeviceInfo record;
    record.kind = "collector_perf";
    record.name = tier;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, elapsedNs / kNsPerMs);
    record.setParameter(std::string("collector.") + tier + ".duration_ms", buf);
    return record;
}

// A tier that keeps failing the same way is reported once, not every period;
// a new kind of failure is reported again (within the helper's bound).
void reportFailureOnce(const char* tier, const std::string& message) {
    static LogRate reported(LogRate::Once);
    reported.log(std::string(tier) + ": " + message, "hardware", {"Collector tier", tier, "failed:", message},
                 Utilities::LogError, 0);
}

}  // namespace

void runCollectionTier(const char* tier, std::int64_t now, std::int64_t periodMs, bool withPerf, std::int64_t& due,
                       std::vector<DeviceInfo>& cached, const std::function<void(std::vector<DeviceInfo>&)>& run) {
    if (now < due) return;
    std::vector<DeviceInfo> fresh;
    const std::int64_t t0 = clockseam::monotonicNs();
    try {
        run(fresh);
    } catch (const std::exception& e) {
        // A collector that throws ends its tier early; the tier keeps what it
        // collected, the other tiers still run.
        reportFailureOnce(tier, e.what());
    }
    if (withPerf) fresh.push_back(perfRecord(tier, clockseam::monotonicNs() - t0));
    cached = std::move(fresh);
    due = clockseam::dueAfterMs(now, periodMs);
}

}  // namespace storage_reader
