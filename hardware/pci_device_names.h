#pragma once
// Display names of PCI functions: a built-in table of graphics cards, chipsets
// and root bridges with short names, the system's pci.ids list where it names
// the device otherwise, last "vendor:device".
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "hardware/pci_names.h"

namespace storage_reader {

// (vendor id, device id) -> name; 67 rows, built once.
const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string>& pciDeviceNames();

// True when the table's name (its leading "AMD", "NVIDIA" or "Intel" aside)
// is, case and blank runs aside, the list's whole name, its chip (the text
// before "[") or one of the products in its brackets, whole or split at " / ".
// "NVIDIA GeForce GTX 1080" does not agree with "GP102 [GeForce GTX 1080 Ti]".
bool pciNamesAgree(const std::string& tableName, const std::string& listName);

// Name of the function with the given "vendor" and "device" file texts
// ("0x10de", "0x2684"); "unavailable" when neither text holds a hexadecimal id.
// A table row whose device the list names otherwise yields to the list.
std::string resolvePciName(const std::string& vendorText, const std::string& deviceText);
// The same against a given list (the one-argument form uses pciIdsDb()).
std::string resolvePciName(const std::string& vendorText, const std::string& deviceText,
                           const std::map<std::uint16_t, PciIdsEntry>& db);

}  // namespace storage_reader
