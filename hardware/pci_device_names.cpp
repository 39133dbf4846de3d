#include "hardware/pci_device_names.h"

#include "hardware/collector_text.h"
#include "hardware/pci_names.h"
#include "storage/device_info.h"

namespace storage_reader {

const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string>& pciDeviceNames() {
    static const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> names = {
        // AMD graphics
        {{0x1002, 0x0501}, "AMD Radeon RX 7900 XTX"},
        {{0x1002, 0x0748}, "AMD Radeon RX 6900 XT"},
        {{0x1002, 0x073e}, "AMD Radeon RX 6800 XT"},
        {{0x1002, 0x0731}, "AMD Radeon RX 6800"},
        {{0x1002, 0x0b0c}, "AMD Radeon RX 6700 XT"},
        {{0x1002, 0x15dd}, "AMD Radeon Vega (Ryzen iGPU)"},
        {{0x1002, 0x15d8}, "AMD Radeon Vega (Ryzen iGPU)"},
        {{0x1002, 0x1636}, "AMD Radeon RX 5600 XT"},
        {{0x1002, 0x1638}, "AMD Radeon RX 5700 XT"},
        {{0x1002, 0x1640}, "AMD Radeon RX 5500 XT"},
        {{0x1002, 0x67df}, "AMD Radeon RX 480/580"},
        {{0x1002, 0x67c7}, "AMD Radeon RX 470/570"},
        {{0x1002, 0x67e8}, "AMD Radeon RX 560"},
        {{0x1002, 0x731f}, "AMD Radeon RX 5700 XT 50th"},
        {{0x1002, 0x7480}, "AMD Radeon RX 6400/6500 XT"},
        // NVIDIA
        {{0x10de, 0x2684}, "NVIDIA GeForce RTX 4090"},
        {{0x10de, 0x2682}, "NVIDIA GeForce RTX 4080"},
        {{0x10de, 0x2704}, "NVIDIA GeForce RTX 4070 Ti"},
        {{0x10de, 0x2786}, "NVIDIA GeForce RTX 4070"},
        {{0x10de, 0x2782}, "NVIDIA GeForce RTX 4060 Ti"},
        {{0x10de, 0x2805}, "NVIDIA GeForce RTX 4060"},
        {{0x10de, 0x2204}, "NVIDIA GeForce RTX 3090"},
        {{0x10de, 0x2206}, "NVIDIA GeForce RTX 3080"},
        {{0x10de, 0x2484}, "NVIDIA GeForce RTX 3070"},
        {{0x10de, 0x2489}, "NVIDIA GeForce RTX 3060"},
        {{0x10de, 0x2487}, "NVIDIA GeForce RTX 3060 Ti"},
        {{0x10de, 0x1e07}, "NVIDIA GeForce RTX 3080 Ti"},
        {{0x10de, 0x1e04}, "NVIDIA GeForce RTX 3090 Ti"},
        {{0x10de, 0x1f02}, "NVIDIA GeForce RTX 2070"},
        {{0x10de, 0x1f08}, "NVIDIA GeForce RTX 2080"},
        {{0x10de, 0x1e82}, "NVIDIA GeForce RTX 2080 Ti"},
        {{0x10de, 0x1c02}, "NVIDIA GeForce GTX 1050 Ti"},
        {{0x10de, 0x1c03}, "NVIDIA GeForce GTX 1060"},
        {{0x10de, 0x1b06}, "NVIDIA GeForce GTX 1080"},
        {{0x10de, 0x1b80}, "NVIDIA GeForce GTX 1080 Ti"},
        // Intel graphics and chipsets
        {{0x8086, 0xa780}, "Intel Arc A770"},
        {{0x8086, 0xa781}, "Intel Arc A750"},
        {{0x8086, 0xa783}, "Intel Arc A580"},
        {{0x8086, 0xa788}, "Intel Arc A380"},
        {{0x8086, 0x9bc8}, "Intel UHD Graphics (i5/i7)"},
        {{0x8086, 0x9bd2}, "Intel UHD Graphics (i9)"},
        {{0x8086, 0x9be6}, "Intel UHD Graphics (i5-10xx)"},
        {{0x8086, 0x3e9b}, "Intel UHD Graphics 630"},
        {{0x8086, 0x3e92}, "Intel UHD Graphics 630"},
        {{0x8086, 0x5912}, "Intel HD Graphics 630"},
        {{0x8086, 0x5917}, "Intel UHD Graphics 620"},
        {{0x8086, 0x0166}, "Intel HD Graphics 4000"},
        {{0x8086, 0x0102}, "Intel HD Graphics 3000"},
        {{0x8086, 0x4905}, "Intel Iris Xe"},
        {{0x8086, 0x4907}, "Intel Iris Xe"},
        {{0x8086, 0x4908}, "Intel Iris Xe"},
        {{0x8086, 0x4680}, "Intel Arc A770M"},
        {{0x8086, 0x4626}, "Intel Arc A370M"},
        {{0x8086, 0x0bd0}, "Intel Arc A350E"},
        {{0x8086, 0x1c81}, "Intel host bridge (Z270)"},
        {{0x8086, 0x1c43}, "Intel host bridge (P67)"},
        {{0x8086, 0x0685}, "Intel X58 ICH10"},
        {{0x8086, 0x8c52}, "Intel 9 Series Chipset"},
        {{0x8086, 0xa145}, "Intel 100 Series Chipset (Z170)"},
        {{0x8086, 0xa2d5}, "Intel 200 Series Chipset (Z270)"},
        {{0x8086, 0xa30d}, "Intel 300 Series Chipset (Z390)"},
        {{0x8086, 0x8d44}, "Intel C610/X99 Series"},
        {{0x8086, 0xa1c1}, "Intel C620 Series"},
        {{0x8086, 0x7a82}, "Intel 600 Series (Z690)"},
        {{0x8086, 0x7a84}, "Intel 700 Series (Z790)"},
        {{0x8086, 0x7aa2}, "Intel 700 Series (B760)"},
        {{0x8086, 0x5904}, "Intel X299 Chipset"},
        {{0x8086, 0xa242}, "Intel C620 Series (H11)"},
        {{0x8086, 0x1480}, "Intel 5500/5200 Chipset"},
        // AMD chipsets and root complexes
        {{0x1022, 0x1480}, "AMD Starship/Matisse/Vermeer Root Complex"},
        {{0x1022, 0x1630}, "AMD Matisse Root Complex"},
        {{0x1022, 0x1483}, "AMD Ryzen PCIe GPP Bridge"},
        {{0x1022, 0x15d0}, "AMD Ryzen PCIe GPP Bridge (Zen2)"},
        {{0x1022, 0x1632}, "AMD Ryzen PCIe GPP Bridge (Zen3)"},
        {{0x1022, 0x14ee}, "AMD X570 Chipset"},
        {{0x1022, 0x43b0}, "AMD X670 Chipset"},
        {{0x1022, 0x7901}, "AMD X670E/X670 Chipset"},
        {{0x1022, 0x7903}, "AMD X670E/X670 Chipset"},
        {{0x1022, 0x780e}, "AMD A520/B550 Chipset"},
    };
    return names;
}

std::string resolvePciName(const std::string& vendorText, const std::string& deviceText) {
    const std::uint16_t vendor = parseHex16(vendorText);
    const std::uint16_t device = parseHex16(deviceText);
    if (vendor == 0 && device == 0) return kUnavailable;

    const auto& builtIn = pciDeviceNames();
    if (auto it = builtIn.find({vendor, device}); it != builtIn.end()) return it->second;

    const auto& db = pciIdsDb();
    const auto dbVendor = db.find(vendor);
    if (dbVendor != db.end()) {
        if (auto dev = dbVendor->second.devices.find(device); dev != dbVendor->second.devices.end()) {
            return dev->second;
        }
    }

    // Nothing names the device: keep the id texts exactly as read.
    std::string vendorPart = vendorText;
    const auto& vendors = pciVendorNames();
    if (auto it = vendors.find(vendor); it != vendors.end()) {
        vendorPart = it->second;
    } else if (dbVendor != db.end() && !dbVendor->second.name.empty()) {
        vendorPart = dbVendor->second.name;
    }
    return vendorPart + ":" + deviceText;
}

}  // namespace storage_reader
