/*
 * Locates the host's sysfs DMI folder and turns SMBIOS chassis-type codes into display names. The
 * folder lookup tests only the class path and returns the virtual-device path without checking it.
 * The name resolver reads from one static table, so every lookup shares the same map.
 */
#include "hardware/dmi_tables.h"

#include "app/root_path.h"
#include "hardware/dir_entries.h"
#include "hardware/sysfs_link.h"
#include "storage/device_info.h"

namespace storage_reader {

std::filesystem::path dmiFolder() {
    std::filesystem::path primary = rootfs::hostPath("/sys/class/dmi/id");
    if (pathExists(primary)) return primary;
    return rootfs::hostPath("/sys/devices/virtual/dmi/id");
}

const std::map<std::string, std::string>& chassisTypeNames() {
    // Built once on first call as a function-local static, so the returned reference stays valid
    // for the rest of the program. Keys are plain decimal text, so a code such as "03" finds no
    // entry.
    static const std::map<std::string, std::string> names = {
        {"1", "Other"},
        {"2", "Unknown"},
        {"3", "Desktop"},
        {"4", "Low Profile Desktop"},
        {"5", "Pizza Box"},
        {"6", "Mini Tower"},
        {"7", "Tower"},
        {"8", "Portable"},
        {"9", "Laptop"},
        {"10", "Notebook"},
        {"11", "Hand Held"},
        {"12", "Docking Station"},
        {"13", "All in One"},
        {"14", "Sub Notebook"},
        {"15", "Space-Saving"},
        {"16", "Lunch Box"},
        {"17", "Main Server Chassis"},
        {"18", "Expansion Chassis"},
        {"19", "SubChassis"},
        {"20", "Bus Expansion Chassis"},
        {"21", "Peripheral Chassis"},
        {"22", "RAID Chassis"},
        {"23", "Rack Mount Chassis"},
        {"24", "Sealed-case PC"},
        {"25", "Multi-system Chassis"},
        {"26", "Compact PCI"},
        {"27", "Advanced TCA"},
        {"28", "Blade"},
        {"29", "Blade Enclosure"},
        {"30", "Tablet"},
        {"31", "Convertible"},
        {"32", "Detachable"},
        {"33", "IoT Gateway"},
        {"34", "Embedded PC"},
        {"35", "Mini PC"},
        {"36", "Stick PC"},
    };
    return names;
}

std::string resolveChassisTypeName(const std::string& code) {
    if (code.empty()) return kUnavailable;
    const auto& names = chassisTypeNames();
    const auto it = names.find(code);
    // A code missing from the table keeps its raw text: "37" becomes "unknown(37)".
    return it == names.end() ? "unknown(" + code + ")" : it->second;
}

}  // namespace storage_reader
