// The collector's options and its tier schedule.
#include "hardware/system_info.h"

namespace storage_reader {

SystemInfoCollector::SystemInfoCollector(const SystemInfoCollectorOptions& options) : options(options) {}

const SystemInfoCollectorOptions& SystemInfoCollector::getOptions() const { return options; }

void SystemInfoCollector::setOptions(const SystemInfoCollectorOptions& newOptions) {
    options = newOptions;
    cache = ScheduledCache{};  // every enabled tier runs again at the next tiered collection
}

}  // namespace storage_reader
