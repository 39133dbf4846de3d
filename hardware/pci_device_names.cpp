/*
 * Turns a PCI function's vendor and device id texts into a display name. The built-in table of
 * short names is checked against the pci.ids list passed in, or pciIdsDb() in the one-argument
 * form. The table's name is kept when the list has no name for the device, or when pciNamesAgree
 * finds that both name the same product once case and blank runs are folded. Otherwise the list's
 * name is used. When neither names the device, the result is a vendor name or the raw vendor text,
 * a colon, then the raw device text.
 */
#include "hardware/pci_device_names.h"

#include <cctype>
#include <string>
#include <vector>

#include "hardware/collector_text.h"
#include "hardware/pci_names.h"
#include "storage/device_info.h"

namespace storage_reader {

// The function-local static is built on the first call and lives for the rest of the program, so
// the returned reference never dangles. Several ids share one name, such as the three rows for
// "Intel UHD Graphics 630".
const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string>& pciDeviceNames() {
    static const std::map<std::pair<std::uint16_t, std::uint16_t>, std::string> names = {
        // AMD graphics
        {{0x1002, 0x15dd}, "AMD Radeon Vega Series"},
        {{0x1002, 0x15d8}, "AMD Radeon Vega Series"},
        {{0x1002, 0x1636}, "AMD Renoir"},
        {{0x1002, 0x1638}, "AMD Radeon Vega Series"},
        {{0x1002, 0x1640}, "AMD Rembrandt Radeon High Definition Audio Controller"},
        {{0x1002, 0x67df}, "AMD Radeon RX 470/480/570/570X/580/580X/590"},
        {{0x1002, 0x67c7}, "AMD Radeon Pro WX 5100"},
        {{0x1002, 0x67e8}, "AMD Radeon Pro WX 4130/4150"},
        {{0x1002, 0x731f}, "AMD Radeon RX 5600 OEM/5600 XT / 5700/5700 XT"},
        {{0x1002, 0x7480}, "AMD Radeon RX 7700S/7600S"},
        // NVIDIA
        {{0x10de, 0x2684}, "NVIDIA GeForce RTX 4090"},
        {{0x10de, 0x2704}, "NVIDIA GeForce RTX 4080"},
        {{0x10de, 0x2786}, "NVIDIA GeForce RTX 4070"},
        {{0x10de, 0x2782}, "NVIDIA GeForce RTX 4070 Ti"},
        {{0x10de, 0x2805}, "NVIDIA GeForce RTX 4060 Ti 16GB"},
        {{0x10de, 0x2882}, "NVIDIA GeForce RTX 4060"},
        {{0x10de, 0x2204}, "NVIDIA GeForce RTX 3090"},
        {{0x10de, 0x2206}, "NVIDIA GeForce RTX 3080"},
        {{0x10de, 0x2484}, "NVIDIA GeForce RTX 3070"},
        {{0x10de, 0x2489}, "NVIDIA GeForce RTX 3060 Ti Lite Hash Rate"},
        {{0x10de, 0x2487}, "NVIDIA GeForce RTX 3060"},
        {{0x10de, 0x1e07}, "NVIDIA GeForce RTX 2080 Ti Rev. A"},
        {{0x10de, 0x1e04}, "NVIDIA GeForce RTX 2080 Ti"},
        {{0x10de, 0x1f02}, "NVIDIA GeForce RTX 2070"},
        {{0x10de, 0x1f08}, "NVIDIA GeForce RTX 2060 Rev. A"},
        {{0x10de, 0x1e82}, "NVIDIA GeForce RTX 2080"},
        {{0x10de, 0x1c02}, "NVIDIA GeForce GTX 1060 3GB"},
        {{0x10de, 0x1c03}, "NVIDIA GeForce GTX 1060 6GB"},
        {{0x10de, 0x1b06}, "NVIDIA GeForce GTX 1080 Ti"},
        {{0x10de, 0x1b80}, "NVIDIA GeForce GTX 1080"},
        // Intel graphics and chipsets
        {{0x8086, 0xa780}, "Intel UHD Graphics 770"},
        {{0x8086, 0xa781}, "Intel Raptor Lake-S UHD Graphics"},
        {{0x8086, 0xa783}, "Intel Raptor Lake-S UHD Graphics"},
        {{0x8086, 0xa788}, "Intel Raptor Lake-S UHD Graphics"},
        {{0x8086, 0x9bc8}, "Intel UHD Graphics 630"},
        {{0x8086, 0x9be6}, "Intel UHD Graphics P630"},
        {{0x8086, 0x3e9b}, "Intel UHD Graphics 630"},
        {{0x8086, 0x3e92}, "Intel UHD Graphics 630"},
        {{0x8086, 0x5912}, "Intel HD Graphics 630"},
        {{0x8086, 0x5917}, "Intel UHD Graphics 620"},
        {{0x8086, 0x0166}, "Intel 3rd Gen Core processor Graphics Controller"},
        {{0x8086, 0x0102}, "Intel 2nd Generation Core Processor Family Integrated Graphics Controller"},
        {{0x8086, 0x4905}, "Intel Iris Xe MAX Graphics"},
        {{0x8086, 0x4907}, "Intel Server GPU SG-18M"},
        {{0x8086, 0x4908}, "Intel Iris Xe Graphics"},
        {{0x8086, 0x4680}, "Intel AlderLake-S GT1"},
        {{0x8086, 0x4626}, "Intel Alder Lake-P Integrated Graphics Controller"},
        {{0x8086, 0x0bd0}, "Intel Ponte Vecchio XL (2 Tile)"},
        {{0x8086, 0x1c43}, "Intel Mobile 6 Series Chipset Family LPC Controller"},
        {{0x8086, 0x0685}, "Intel Z490 Chipset LPC/eSPI Controller"},
        {{0x8086, 0x8c52}, "Intel C222 Series Chipset Family Server Essential SKU LPC Controller"},
        {{0x8086, 0xa145}, "Intel Z170 Chipset LPC/eSPI Controller"},
        {{0x8086, 0xa30d}, "Intel HM470 Chipset LPC/eSPI Controller"},
        {{0x8086, 0x8d44}, "Intel C610/X99 series chipset LPC Controller"},
        {{0x8086, 0xa1c1}, "Intel C621 Series Chipset LPC/eSPI Controller"},
        {{0x8086, 0x7a84}, "Intel Z690 Chipset LPC/eSPI Controller"},
        {{0x8086, 0x5904}, "Intel Xeon E3-1200 v6/7th Gen Core Processor Host Bridge/DRAM Registers"},
        {{0x8086, 0xa242}, "Intel Lewisburg LPC or eSPI Controller"},
        // AMD chipsets and root complexes
        {{0x1022, 0x1480}, "AMD Starship/Matisse Root Complex"},
        {{0x1022, 0x1630}, "AMD Renoir/Cezanne Root Complex"},
        {{0x1022, 0x1483}, "AMD Starship/Matisse GPP Bridge"},
        {{0x1022, 0x15d0}, "AMD Raven/Raven2 Root Complex"},
        {{0x1022, 0x1632}, "AMD Renoir PCIe Dummy Host Bridge"},
        {{0x1022, 0x43b0}, "AMD X370 Series Chipset PCIe Upstream Port"},
        {{0x1022, 0x7901}, "AMD FCH SATA Controller [AHCI mode]"},
        {{0x1022, 0x7903}, "AMD FCH SATA Controller [RAID mode]"},
        {{0x1022, 0x780e}, "AMD FCH LPC Bridge"},
    };
    return names;
}

namespace {

// Lower case, white-space runs as one blank, none at either end.
std::string foldName(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A run of white space only marks a pending blank, and only once something has been
            // written. This drops leading runs: "  GeForce\tRTX  4090 " folds to "geforce rtx
            // 4090".
            blank = !out.empty();
            continue;
        }
        // The pending blank is written only before the next visible character, so a trailing run
        // never reaches the output.
        if (blank) out += ' ';
        blank = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The names a list entry gives a device: the whole text and, for the list's
// "Chip [Product / Other product]" form, the chip, the bracketed text and
// each " / "-separated product in it.
std::vector<std::string> listNameForms(const std::string& listName) {
    // Because the forms are built from the folded whole name, the " / " separator is matched after
    // blank runs are already collapsed. For "Navi 10 [Radeon RX 5700 / 5700 XT]" the forms are the
    // whole text, "navi 10", "radeon rx 5700 / 5700 xt", "radeon rx 5700" and "5700 xt".
    std::vector<std::string> forms{foldName(listName)};
    const std::string whole = forms.front();
    const auto open = whole.find('[');
    if (open == std::string::npos || whole.back() != ']') return forms;  // whole holds '[' here, so not empty
    // The chip part is folded again to drop the blank that stood before '['.
    forms.push_back(foldName(whole.substr(0, open)));
    // The length drops the '[' and the final ']': for "ab [cd]" the size is 7 and open is 3, so 7
    // - 3 - 2 = 2 gives "cd".
    const std::string inner = whole.substr(open + 1, whole.size() - open - 2);
    forms.push_back(foldName(inner));
    std::size_t from = 0;
    // Text ending in " / ", or empty brackets, yields an empty form. pciNamesAgree never matches
    // it, because it rejects an empty own name.
    while (from <= inner.size()) {
        const auto cut = inner.find(" / ", from);
        forms.push_back(foldName(inner.substr(from, cut == std::string::npos ? std::string::npos : cut - from)));
        if (cut == std::string::npos) break;
        from = cut + 3;
    }
    return forms;
}

}  // namespace

bool pciNamesAgree(const std::string& tableName, const std::string& listName) {
    // The added blank makes the vendor test match whole words only. "Intel" becomes "intel ", is
    // stripped to empty, and is rejected, while "intelx" is never stripped.
    std::string own = foldName(tableName) + ' ';
    for (const char* vendor : {"amd ", "nvidia ", "intel "}) {
        if (own.rfind(vendor, 0) == 0) {
            // Only the first vendor word that matches is removed. The blank appended above is then
            // popped, so "NVIDIA GeForce RTX 4090" becomes "geforce rtx 4090", which agrees with
            // "AD102 [GeForce RTX 4090]".
            own.erase(0, std::char_traits<char>::length(vendor));
            break;
        }
    }
    if (!own.empty()) own.pop_back();
    if (own.empty()) return false;  // a vendor word alone names no device
    for (const auto& form : listNameForms(listName)) {
        if (form == own) return true;
    }
    return false;
}

std::string resolvePciName(const std::string& vendorText, const std::string& deviceText,
                           const std::map<std::uint16_t, PciIdsEntry>& db) {
    const std::uint16_t vendor = parseHex16(vendorText);
    const std::uint16_t device = parseHex16(deviceText);
    // Only both ids reading as zero give "unavailable"; a zero vendor with a nonzero device still
    // goes on to the lookups.
    if (vendor == 0 && device == 0) return kUnavailable;

    const auto dbVendor = db.find(vendor);
    std::string listName;
    bool listed = false;
    if (dbVendor != db.end()) {
        // A line with no name after the id names nothing.
        if (auto dev = dbVendor->second.devices.find(device); dev != dbVendor->second.devices.end()) {
            listName = dev->second;
            // A device found in the list with an empty name counts as unlisted, so the table or
            // the fallback decides.
            listed = !listName.empty();
        }
    }

    // The table's short name stands where the list does not name the device
    // or says the same; where the list names it otherwise, the list is right.
    const auto& builtIn = pciDeviceNames();
    if (auto it = builtIn.find({vendor, device}); it != builtIn.end()) {
        // Example: for 0x10de:0x1b06 the table says "NVIDIA GeForce GTX 1080 Ti". A list name of
        // "GP102 [GeForce GTX 1080 Ti]" agrees and keeps the table's name, while a list name
        // naming another product is returned instead at the next step.
        if (!listed || pciNamesAgree(it->second, listName)) return it->second;
    }
    if (listed) return listName;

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

std::string resolvePciName(const std::string& vendorText, const std::string& deviceText) {
    return resolvePciName(vendorText, deviceText, pciIdsDb());
}

}  // namespace storage_reader
