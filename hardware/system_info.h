#pragma once
// The system hardware collectors: one class whose const collect operations each
// append device records to a list. Each collector lives in a source file of its
// own (cpu, memory, thermal, motherboard, pci/gpu, chipset, edac, power supply,
// firmware tables, tiered collection).
#include <cstdint>
#include <vector>

#include "storage/device_info.h"

namespace storage_reader {

struct SystemInfoCollectorOptions {
    bool enableMedium = true;
    bool enableSlow = true;
    bool enableStatic = true;
    bool enablePerf = true;
    std::int64_t fastMs = 2000;
    std::int64_t mediumMs = 10000;
    std::int64_t slowMs = 60000;
    std::int64_t staticMs = 600000;
};

class SystemInfoCollector {
public:
    struct ScheduledCache {
        bool initialized = false;
        std::int64_t fastDue = 0;  // monotonic nanoseconds
        std::int64_t mediumDue = 0;
        std::int64_t slowDue = 0;
        std::int64_t staticDue = 0;
        std::vector<DeviceInfo> fastDevices;
        std::vector<DeviceInfo> mediumDevices;
        std::vector<DeviceInfo> slowDevices;
        std::vector<DeviceInfo> staticDevices;
    };

    explicit SystemInfoCollector(const SystemInfoCollectorOptions& options);

    const SystemInfoCollectorOptions& getOptions() const;
    void setOptions(const SystemInfoCollectorOptions& options);

    // Tiered collection (fast, medium, slow, static), each tier on its own period.
    std::vector<DeviceInfo> collectAll() const;

    void collectCpuInfo(std::vector<DeviceInfo>& devices) const;
    void collectMemoryInfo(std::vector<DeviceInfo>& devices) const;
    void collectThermalInfo(std::vector<DeviceInfo>& devices) const;
    void collectMotherboardInfo(std::vector<DeviceInfo>& devices) const;
    void collectPciAndGpuInfo(std::vector<DeviceInfo>& devices) const;
    void collectChipsetInfo(std::vector<DeviceInfo>& devices) const;
    void collectEdacInfo(std::vector<DeviceInfo>& devices) const;
    void collectPowerSupplyInfo(std::vector<DeviceInfo>& devices) const;
    void collectDmiInfo(std::vector<DeviceInfo>& devices) const;

private:
    SystemInfoCollectorOptions options;
    mutable ScheduledCache cache;
};

}  // namespace storage_reader
