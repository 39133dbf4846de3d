#pragma once
// What tells one physical drive from another behind the same device node: the
// kernel's model, serial, firmware and capacity texts of its record. The health
// caches compare it so that a swapped drive never inherits cached data.
#include <string>

#include "storage/device_info.h"

namespace storage_reader {

inline std::string driveIdentity(const DeviceInfo& info) {
    std::string identity;
    for (const char* key : {"device.model", "device.serial", "device.firmware", "capacity.total_bytes"}) {
        identity += getParameterValue(info, key);
        identity += '\n';
    }
    return identity;
}

}  // namespace storage_reader
