#pragma once
// The fixed key vocabulary of the drive-health readers: every SATA-like disk
// record carries the same "smart." keys and every NVMe disk record the same
// "nvme." keys, pre-filled with "unavailable". Also the SMART attribute table
// that names attribute ids.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/device_info.h"

namespace storage_reader {

extern const std::vector<std::string> kSmartFields;  // 80 keys
extern const std::vector<std::string> kNvmeFields;   // 47 keys

struct SmartAttributeDefinition {
    std::uint8_t id;
    const char* name;
    bool flag;  // false for the two temperature attributes 190 and 194
};

// The 39 known attributes, in table order (190 and 194 stand after 193).
const std::vector<SmartAttributeDefinition>& smartDefinitions();

// The table row of an attribute id, or nullptr when the id is not in the table.
const SmartAttributeDefinition* findSmartDefinition(std::uint8_t id);

// ensureParameter(key, "unavailable") for every key of the list.
void fillSmartDefaults(DeviceInfo& info);
void fillNvmeDefaults(DeviceInfo& info);

}  // namespace storage_reader
