#pragma once
// One tier of the system collectors' tiered collection (fast, medium, slow,
// static): when it is due its collectors run and their records replace the
// tier's cached ones; in between the cached records are served.
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/device_info.h"

namespace storage_reader {

// Runs the tier's collectors when now has reached due (monotonic nanoseconds),
// replaces cached with their records and sets the
// next due time periodMs later (saturating: an absurd period never comes due).
// A collector that throws ends the tier's run with what it collected so far;
// the failure is logged once per distinct tier and message. withPerf appends
// the tier's "collector_perf" timing record.
void runCollectionTier(const char* tier, std::int64_t now, std::int64_t periodMs, bool withPerf, std::int64_t& due,
                       std::vector<DeviceInfo>& cached, const std::function<void(std::vector<DeviceInfo>&)>& run);

}  // namespace storage_reader
