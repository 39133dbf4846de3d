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

// The same rule against a given list (pciIdsDb() is the process-wide one).
std::string resolvePciVendorName(const std::string& vendorText, const std::map<std::uint16_t, PciIdsEntry>& db);
// Parses one pci.ids file on disk; empty when it cannot be opened.
std::map<std::uint16_t, PciIdsEntry> loadPciIdsFile(const std::string& filePath);
// The first of pciIdsPaths() that exists under the root, mapped onto disk; empty when none.
std::string findPciIdsFile();

}  // namespace storage_reader
