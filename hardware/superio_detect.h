#pragma once
// Deciding whether a hardware-monitor chip is a motherboard Super I/O chip.
#include <filesystem>
#include <string>

namespace storage_reader {

// True when the chip folder's "device" link leads to a PCI device. The kernel
// stores the link relative ("../../../0000:01:00.0"), so the target is resolved
// and tested relative to the root folder; a device whose subsystem is "pci" also counts.
bool isChipOnPciDevice(const std::filesystem::path& chipDir);

// The classification rules in order: excluded names, known names, known
// prefixes, a chip on a PCI device, then "in" or "fan" inputs.
bool isSuperioChip(const std::filesystem::path& chipDir, const std::string& chipName);

}  // namespace storage_reader
