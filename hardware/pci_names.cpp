#include "hardware/pci_names.h"

#include <fstream>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "storage/device_info.h"

namespace storage_reader {

const std::map<std::uint16_t, std::string>& pciVendorNames() {
    static const std::map<std::uint16_t, std::string> names{
        {0x1002, "AMD/ATI"},  {0x10de, "NVIDIA"},     {0x8086, "Intel"},          {0x1022, "AMD"},
        {0x10b5, "PLX"},      {0x1af4, "Red Hat (VirtIO)"}, {0x1b36, "Red Hat (QEMU)"}, {0x1d0f, "Amazon"},
        {0x1414, "Microsoft"}, {0x1234, "Bochs/QEMU"}, {0x15b3, "Mellanox"},       {0x14e4, "Broadcom"},
        {0x1969, "Atheros"},  {0x168c, "Atheros"},    {0x14c3, "MediaTek"},       {0x1db7, "Amazon"}};
    return names;
}

const std::vector<std::string>& pciIdsPaths() {
    static const std::vector<std::string> paths{"/usr/share/hwdata/pci.ids", "/usr/share/misc/pci.ids",
                                                "/usr/share/pci.ids", "/usr/local/share/hwdata/pci.ids"};
    return paths;
}

std::string findPciIdsFile() {
    for (const std::string& systemPath : pciIdsPaths()) {
        const std::string onDisk = rootfs::hostPath(systemPath);
        std::error_code ec;
        // Existence only (any kind of entry); an undeterminable path counts as absent.
        if (std::filesystem::exists(onDisk, ec) && !ec) return onDisk;
    }
    return std::string();
}

std::map<std::uint16_t, PciIdsEntry> loadPciIdsFile(const std::string& filePath) {
    std::map<std::uint16_t, PciIdsEntry> db;
    std::ifstream in(filePath);
    if (!in) return db;
    std::string line;
    PciIdsEntry* vendor = nullptr;  // the current vendor, null when none is valid
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            vendor = nullptr;
            if (line.size() < 6) continue;
            const std::uint16_t id = parseHex16(line.substr(0, 4));
            if (id == 0) continue;
            vendor = &db[id];
            vendor->name = trim(line.substr(4));
            continue;
        }
        if (vendor == nullptr || line.size() < 2 || line[1] == '\t') continue;
        const std::string rest = line.substr(1);
        if (rest.size() <= 5) continue;
        const std::uint16_t device = parseHex16(rest.substr(0, 4));
        if (device == 0) continue;
        vendor->devices[device] = trim(rest.substr(4));
    }
    return db;
}

const std::map<std::uint16_t, PciIdsEntry>& pciIdsDb() {
    static const std::map<std::uint16_t, PciIdsEntry> db = [] {
        const std::string file = findPciIdsFile();
        return file.empty() ? std::map<std::uint16_t, PciIdsEntry>() : loadPciIdsFile(file);
    }();
    return db;
}

std::string resolvePciVendorName(const std::string& vendorText, const std::map<std::uint16_t, PciIdsEntry>& db) {
    const std::uint16_t id = parseHex16(vendorText);
    const auto& builtIn = pciVendorNames();
    if (const auto it = builtIn.find(id); it != builtIn.end()) return it->second;
    if (const auto it = db.find(id); it != db.end() && !it->second.name.empty()) return it->second.name;
    return vendorText.empty() ? kUnavailable : vendorText;
}

std::string resolvePciVendorName(const std::string& vendorText) {
    return resolvePciVendorName(vendorText, pciIdsDb());
}

}  // namespace storage_reader
