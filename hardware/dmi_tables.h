#pragma once
// Shared by the motherboard and firmware-table collectors: where the DMI
// folder is, and the SMBIOS chassis-type names.
#include <filesystem>
#include <map>
#include <string>

namespace storage_reader {

// rootfs-mapped "/sys/class/dmi/id" when it exists, else "/sys/devices/virtual/dmi/id"
// (which may not exist either; callers test it).
std::filesystem::path dmiFolder();

// SMBIOS enclosure codes 1..36 ("3") to their names ("Desktop").
const std::map<std::string, std::string>& chassisTypeNames();

// "unavailable" for an empty code, the table's name, else "unknown(<code>)".
std::string resolveChassisTypeName(const std::string& code);

}  // namespace storage_reader
