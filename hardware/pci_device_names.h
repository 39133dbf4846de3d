#pragma once
// Display names of PCI functions: a built-in table of graphics cards, chipsets
// and root bridges first, then the system's pci.ids list, last "vendor:device".
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace storage_reader {

// (vendor id, device id) -> name; 79 rows, built once.
const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string>& pciDeviceNames();

// Name of the function with the given "vendor" and "device" file texts
// ("0x10de", "0x2684"); "unavailable" when neither text holds a hexadecimal id.
std::string resolvePciName(const std::string& vendorText, const std::string& deviceText);

}  // namespace storage_reader
