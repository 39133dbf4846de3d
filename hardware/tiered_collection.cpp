// Tiered collection: the system collectors grouped by how fast their readings
// change, each group refreshed on its own period and served from the cache in
// between (fast: thermal and motherboard; medium: processor and memory; slow:
// PCI, chipset, memory errors, power supplies; static: firmware tables).
#include <functional>

#include "app/clock.h"
#include "hardware/collection_tier.h"
#include "hardware/system_info.h"

namespace storage_reader {

std::vector<DeviceInfo> SystemInfoCollector::collectAll() const {
    const std::int64_t now = clockseam::monotonicNs();
    if (!cache.initialized) {
        cache.initialized = true;
        cache.fastDue = cache.mediumDue = cache.slowDue = cache.staticDue = now;
    }

    const auto runTier = [&](const char* tier, std::int64_t& due, std::int64_t periodMs,
                             std::vector<DeviceInfo>& cached, const std::function<void(std::vector<DeviceInfo>&)>& run) {
        runCollectionTier(tier, now, periodMs, options.enablePerf, due, cached, run);
    };

    runTier("fast", cache.fastDue, options.fastMs, cache.fastDevices, [this](std::vector<DeviceInfo>& list) {
        collectThermalInfo(list);
        collectMotherboardInfo(list);
    });
    if (options.enableMedium) {
        runTier("medium", cache.mediumDue, options.mediumMs, cache.mediumDevices, [this](std::vector<DeviceInfo>& list) {
            collectCpuInfo(list);
            collectMemoryInfo(list);
        });
    }
    if (options.enableSlow) {
        runTier("slow", cache.slowDue, options.slowMs, cache.slowDevices, [this](std::vector<DeviceInfo>& list) {
            collectPciAndGpuInfo(list);
            collectChipsetInfo(list);
            collectEdacInfo(list);
            collectPowerSupplyInfo(list);
        });
    }
    if (options.enableStatic) {
        runTier("static", cache.staticDue, options.staticMs, cache.staticDevices,
                [this](std::vector<DeviceInfo>& list) { collectDmiInfo(list); });
    }

    std::vector<DeviceInfo> all;
    all.reserve(cache.fastDevices.size() + cache.mediumDevices.size() + cache.slowDevices.size() +
                cache.staticDevices.size());
    for (const auto* tier : {&cache.fastDevices, &cache.mediumDevices, &cache.slowDevices, &cache.staticDevices}) {
        all.insert(all.end(), tier->begin(), tier->end());
    }
    return all;
}

}  // namespace storage_reader
