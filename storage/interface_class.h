#pragma once
// Interface class of a block device ("NVMe", "MMC", "USB", "SATA", "SAS",
// "VirtIO", "SCSI/SATA" or "unknown"), from its name and the bus path of its
// "device" link. Memoised per device name for the life of the process.
#include <filesystem>
#include <string>

namespace storage_reader {

std::string classifyInterface(const std::string& name, const std::filesystem::path& sysPath);

// Forgets every memoised class (tests only: they switch between fixture trees).
void clearInterfaceCacheForTesting();

}  // namespace storage_reader
