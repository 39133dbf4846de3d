#pragma once
// Vendor and device names of PCI ids: a built-in vendor table first, then the
// system's pci.ids list (parsed once per process).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace storage_reader {

struct PciIdsEntry {
    std::string name;
    std::map<std::uint16_t, std::string> devices;
};

const std::map<std::uint16_t, std::string>& pciVendorNames();
const std::map<std::uint16_t, PciIdsEntry>& pciIdsDb();
const std::vector<std::string>& pciIdsPaths();
std::string resolvePciVendorName(const std::string& vendorText);

}  // namespace storage_reader
