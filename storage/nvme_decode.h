#pragma once
// Pure decoding of NVMe identify data and the health log into "nvme." keys.
#include <cstddef>
#include <cstdint>

#include "storage/device_info.h"
#include "storage/nvme_pages.h"

namespace storage_reader {

void writeNvmeControllerKeys(DeviceInfo& info, const NvmeIdentifyController& controller);
void writeNvmeNamespaceKeys(DeviceInfo& info, const NvmeIdentifyNamespace& ns);
void writeNvmeHealthKeys(DeviceInfo& info, const NvmeHealthLog& log);

// Byte-buffer forms: write nothing and return false unless the buffer holds a whole page.
bool writeNvmeControllerKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length);
bool writeNvmeNamespaceKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length);
bool writeNvmeHealthKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length);

}  // namespace storage_reader
