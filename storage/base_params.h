#pragma once
// Base keys of a block device from sysfs: identity, interface class, rotation,
// capacity, block sizes, partitions and the I/O counters of its stat file.
#include <filesystem>

#include "storage/device_info.h"

namespace storage_reader {

// info.name and info.id are set by the caller; sysPath is /sys/block/<name>
// (already under the root folder). Never fails as a whole: a file that cannot
// be read (missing, a folder, a FIFO) gives "unavailable" for its keys, and a
// folder that cannot be listed gives "unavailable" partitions.
void addBaseParameters(DeviceInfo& info, const std::filesystem::path& sysPath);

}  // namespace storage_reader
