#include "storage/interface_class.h"

#include <system_error>
#include <unordered_map>

#include "app/root_path.h"

namespace storage_reader {

namespace {

std::unordered_map<std::string, std::string>& interfaceCache() {
    static std::unordered_map<std::string, std::string> cache;
    return cache;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The resolved bus path of the device link, relative to the configured root so
// that the folder a fixture tree lives in never takes part in the rules.
std::string resolvedDevicePath(const std::filesystem::path& sysPath) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(sysPath / "device", ec);
    if (ec) return std::string();
    return rootfs::systemPath(resolved.string());
}

std::string decide(const std::string& name, const std::filesystem::path& sysPath) {
    if (startsWith(name, "nvme")) return "NVMe";
    if (startsWith(name, "mmcblk")) return "MMC";
    const std::string path = resolvedDevicePath(sysPath);
    if (!path.empty()) {
        if (path.find("/usb") != std::string::npos) return "USB";
        if (path.find("/ata") != std::string::npos) return "SATA";
        if (path.find("/sas") != std::string::npos) return "SAS";
        if (path.find("/virtio") != std::string::npos) return "VirtIO";
    }
    if (startsWith(name, "sd")) return "SCSI/SATA";
    if (startsWith(name, "vd")) return "VirtIO";
    return "unknown";
}

}  // namespace

std::string classifyInterface(const std::string& name, const std::filesystem::path& sysPath) {
    auto& cache = interfaceCache();
    const auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    std::string result = decide(name, sysPath);
    // A folder that is already gone (the disk was pulled while the rescan ran)
    // says nothing about the next disk under this name: do not remember it.
    std::error_code ec;
    if (!std::filesystem::exists(sysPath, ec) && !ec) return result;
    cache.emplace(name, result);
    return result;
}

void clearInterfaceCacheForTesting() { interfaceCache().clear(); }

}  // namespace storage_reader
