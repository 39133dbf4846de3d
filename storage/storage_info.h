#pragma once
// Inventory of the machine's physical block devices: one record per disk with
// its description, capacity, partitions, file-system usage and drive health.
// A poll cache that lives for the whole process refreshes each part of the
// records on its own period; between refreshes the last records are returned.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "storage/device_info.h"

namespace storage_reader {

// Refresh periods of the storage collector, in milliseconds.
struct StorageCollectorOptions {
    std::int64_t mountTableRefreshMs = 30000;   // mount table re-read and disks rescanned
    std::int64_t filesystemRefreshMs = 10000;   // file-system usage keys
    std::int64_t ataSmartRefreshMs = 120000;    // SATA SMART reader
    std::int64_t nvmeRefreshMs = 30000;         // NVMe health reader
};

// The records of all physical block devices, sorted by name. Throws the
// std::filesystem::filesystem_error of the listing when /sys/block cannot be listed.
std::vector<DeviceInfo> collectAllDeviceInfo(const StorageCollectorOptions& options);

// Diagnostic dump of a device list ("=== /dev/sda ===" then "key: value" lines).
void printAllParameters(const std::vector<DeviceInfo>& devices, std::ostream& out);

// False for loop, ram, dm-, md, zram and sr devices; true for everything else.
bool isPhysicalBlockDevice(const std::string& name);

}  // namespace storage_reader
