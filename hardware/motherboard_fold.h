#pragma once
// Folding one Super I/O chip or the ACPI thermal chip into the motherboard record.
//
// chipDir is the chip folder on disk: the hand-over entry's "_hwmon.dir" holds
// the system path (/sys/class/hwmon/hwmonN), so callers pass
// rootfs::hostPath(dir) here.
#include <filesystem>
#include <string>

#include "storage/device_info.h"

namespace storage_reader {

void fillSuperioIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                const std::string& chipName, bool secondary);
void fillAcpiThermalIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                    const std::string& chipName);

// An alarm flag's text that says the alarm is raised: not empty, not "0" and
// not "unavailable".
bool isRaisedAlarmFlag(const std::string& flag);

// Hand-over order for std::stable_sort: every entry that is not an ACPI entry
// ("_hwmon.kind" exactly "acpi") goes before every ACPI entry; otherwise equal.
bool handoverOrderBefore(const DeviceInfo& a, const DeviceInfo& b);

}  // namespace storage_reader
