#pragma once
// Folding one Super I/O chip or the ACPI thermal chip into the motherboard record.
#include <filesystem>
#include <string>

#include "storage/device_info.h"

namespace storage_reader {

void fillSuperioIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                const std::string& chipName, bool secondary);
void fillAcpiThermalIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                    const std::string& chipName);

}  // namespace storage_reader
