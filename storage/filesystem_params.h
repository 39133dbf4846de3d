#pragma once
// File-system keys of a block device: where its file systems are mounted, of
// which types, and the space they hold, use and leave free, summed per source.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/device_info.h"
#include "storage/mount_table.h"

namespace storage_reader {

void addFilesystemParameters(DeviceInfo& info, const std::vector<MountInfo>& mounts);

// Bytes with a binary unit: 1536 -> "1.50 KiB", 1023 -> "1023 B".
std::string humanReadableBytes(std::uint64_t bytes);

}  // namespace storage_reader
