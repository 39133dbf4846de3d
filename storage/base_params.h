#pragma once
// Base keys of a block device from sysfs: identity, interface class, rotation,
// capacity, block sizes, partitions and the I/O counters of its stat file.
#include <filesystem>

#include "storage/device_info.h"

namespace storage_reader {

// info.name and info.id are set by the caller; sysPath is /sys/block/<name>
// (already under the root folder). Throws the filesystem_error of listing
// sysPath before any key is set.
void addBaseParameters(DeviceInfo& info, const std::filesystem::path& sysPath);

}  // namespace storage_reader
