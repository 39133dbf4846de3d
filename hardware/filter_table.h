#pragma once
// The hardware reader's filter table: which collected readings become
// parameters of the hardware parameter list, with their display labels,
// groups and scaling codes. Eight items, 64 rows, fixed at construction.
#include <array>
#include <string>
#include <vector>

struct HardwareFilterRow {
    std::string key;    // reading key in a device record (exact match)
    std::string label;  // display name, the parameter object's "name"
    std::string group;  // "Data", "Load", ...; empty for the storage health rows
    char unit = ' ';    // ' ' none, 'b'/'u' divide by 1e6, 'k'/'m' divide by 1e3
};

struct HardwareFilterItem {
    std::string category;  // device object "type": "Storage", "Cpu", "Gpu", "Memory", "Motherboard"
    std::string kind;      // "info" (numbers) or "additional" (texts)
    std::string nameKey;   // reading key giving the display name; empty when fixed
    std::string title;     // fixed display name when nameKey is empty
    std::vector<HardwareFilterRow> rows;
};

using HardwareFilterTable = std::array<HardwareFilterItem, 8>;

// Builds the eight items in the order the reader applies them: storage info,
// storage additional, processor, graphics, three memory items, motherboard.
HardwareFilterTable makeHardwareFilterTable();
