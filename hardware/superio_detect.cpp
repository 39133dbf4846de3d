/*
 * Decides whether a hardware-monitor chip folder is a motherboard Super I/O chip by a fixed order
 * of tests: name exclusions, known names and prefixes, then where the chip's "device" link leads,
 * and last whether "in" or "fan" input files exist. A chip found on a PCI device is rejected
 * before that last test.
 */
#include "hardware/superio_detect.h"

#include "app/root_path.h"
#include "hardware/hwmon_files.h"

namespace storage_reader {

namespace fs = std::filesystem;

bool isChipOnPciDevice(const fs::path& chipDir) {
    std::error_code ec;
    const fs::path link = chipDir / "device";
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return false;  // no link, or not readable: the input-file rule decides
    fs::path resolved = fs::canonical(link, ec);
    // Canonicalizing fails on a dangling link, so the read target is joined by hand to the chip
    // folder's real path instead.
    if (ec) {
        // Dangling link: resolve it by hand against the chip folder's real place.
        const fs::path base = fs::canonical(chipDir, ec);
        if (ec) return false;
        resolved = target.is_absolute() ? target : (base / target).lexically_normal();
    }
    // The host path is mapped back to a system path before searching, so only the device's own
    // path can contain "/pci".
    if (rootfs::systemPath(resolved.string()).find("/pci") != std::string::npos) return true;
    const fs::path subsystem = fs::canonical(link / "subsystem", ec);
    return !ec && subsystem.filename() == "pci";
}

bool isSuperioChip(const fs::path& chipDir, const std::string& chipName) {
    if (chipName.empty()) return false;
    if (excludedNonMotherboardNames().count(chipName)) return false;
    if (motherboardSuperioKnownNames().count(chipName)) return true;
    if (isKnownSuperioPrefix(chipName)) return true;
    if (isChipOnPciDevice(chipDir)) return false;
    return hasInputFiles(chipDir, "in") || hasInputFiles(chipDir, "fan");
}

}  // namespace storage_reader
