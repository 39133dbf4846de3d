#include "storage/storage_info.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/clock.h"
#include "app/root_path.h"
#include "storage/base_params.h"
#include "storage/drive_identity.h"
#include "storage/filesystem_params.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/mount_table.h"
#include "storage/smart_keys.h"

namespace storage_reader {

namespace {

namespace fs = std::filesystem;

struct StorageDeviceCacheEntry {
    std::string name;
    fs::path sysPath;
    DeviceInfo baseInfo;
    DeviceInfo currentInfo;
    std::string interfaceType;
    std::int64_t nextFilesystemRefresh = 0;
    std::int64_t nextAtaSmartRefresh = 0;
    std::int64_t nextNvmeRefresh = 0;
};

struct StoragePollCache {
    bool valid = false;
    StorageCollectorOptions options;
    std::int64_t nextMountRefresh = 0;
    std::vector<MountInfo> mounts;
    std::map<std::string, std::vector<MountInfo>> mountsByBaseDevice;
    std::vector<StorageDeviceCacheEntry> devices;
};

bool samePeriods(const StorageCollectorOptions& a, const StorageCollectorOptions& b) {
    return a.mountTableRefreshMs == b.mountTableRefreshMs && a.filesystemRefreshMs == b.filesystemRefreshMs &&
           a.ataSmartRefreshMs == b.ataSmartRefreshMs && a.nvmeRefreshMs == b.nvmeRefreshMs;
}

const std::vector<MountInfo>& mountsOf(const StoragePollCache& cache, const std::string& name) {
    static const std::vector<MountInfo> none;
    const auto found = cache.mountsByBaseDevice.find(name);
    return found != cache.mountsByBaseDevice.end() ? found->second : none;
}

bool hasSataLikeHealth(const std::string& interfaceType) {
    return interfaceType == "SATA" || interfaceType == "SCSI/SATA" || interfaceType == "USB" ||
           interfaceType == "SAS";
}

// addBaseParameters, except that a disk whose folder is gone by the time it is
// read (pulled out between the listing and the reading) is left out. A folder
// that is there but partly unreadable still gives its disk, with "unavailable"
// for what could not be read.
bool addBaseParametersUnlessGone(DeviceInfo& info, const fs::path& sysPath) {
    addBaseParameters(info, sysPath);
    std::error_code ec;
    return fs::exists(sysPath, ec) || ec;
}

// What a rescan carries over from the entry of the same drive: its health due
// times and last health values. Without it every rescan (each mount-table
// period) would read every drive's health again, waking sleeping disks and
// defeating the health periods.
struct HealthCarryOver {
    std::string identity;
    std::int64_t nextAtaSmartRefresh = 0;
    std::int64_t nextNvmeRefresh = 0;
    std::vector<Parameter> healthValues;  // the "smart." and "nvme." keys
};

bool isHealthKey(const std::string& key) { return key.rfind("smart.", 0) == 0 || key.rfind("nvme.", 0) == 0; }

// Takes the health state out of the entries a rescan is about to drop.
std::map<std::string, HealthCarryOver> takeHealth(std::vector<StorageDeviceCacheEntry>& devices) {
    std::map<std::string, HealthCarryOver> out;
    for (StorageDeviceCacheEntry& entry : devices) {
        HealthCarryOver& kept = out[entry.baseInfo.id];
        kept.identity = driveIdentity(entry.baseInfo);
        kept.nextAtaSmartRefresh = entry.nextAtaSmartRefresh;
        kept.nextNvmeRefresh = entry.nextNvmeRefresh;
        for (auto& [key, parameter] : entry.currentInfo.parameters)
            if (isHealthKey(key)) kept.healthValues.push_back(std::move(parameter));
    }
    return out;
}

void rebuild(StoragePollCache& cache, const StorageCollectorOptions& options, std::int64_t now) {
    // Changed periods start every reader afresh; a plain rescan keeps the
    // health state of every drive that is still the same drive.
    std::map<std::string, HealthCarryOver> carried;
    if (cache.valid && samePeriods(options, cache.options)) carried = takeHealth(cache.devices);
    cache.valid = true;
    cache.options = options;
    cache.nextMountRefresh = clockseam::dueAfterMs(now, options.mountTableRefreshMs);

    cache.mounts = readMountTable();
    std::map<std::string, std::vector<MountInfo>> byBase;
    for (const MountInfo& mount : cache.mounts) {
        const std::string base = mountBaseDeviceName(mount.device);
        if (!base.empty()) byBase[base].push_back(mount);
    }
    cache.mountsByBaseDevice = std::move(byBase);

    cache.devices.clear();
    std::vector<std::string> listedIds;
    const fs::path blockDir = rootfs::hostPath("/sys/block");
    for (const fs::directory_entry& dirEntry : fs::directory_iterator(blockDir)) {
        const std::string name = dirEntry.path().filename().string();
        if (!isPhysicalBlockDevice(name)) continue;
        StorageDeviceCacheEntry entry;
        entry.name = name;
        entry.sysPath = dirEntry.path();
        entry.baseInfo.name = name;
        entry.baseInfo.id = "/dev/" + name;
        if (!addBaseParametersUnlessGone(entry.baseInfo, entry.sysPath)) continue;
        entry.interfaceType = getParameterValue(entry.baseInfo, "device.interface");
        if (entry.interfaceType.empty()) entry.interfaceType = "unknown";
        if (entry.interfaceType != "NVMe") {
            fillSmartDefaults(entry.baseInfo);
        } else {
            fillNvmeDefaults(entry.baseInfo);
            static const std::pair<const char*, const char*> identityKeys[] = {
                {"device.model", "nvme.model_number"},
                {"device.serial", "nvme.serial_number"},
                {"device.firmware", "nvme.firmware_revision"},
                {"capacity.total_bytes", "nvme.namespace_size_bytes"}};
            for (const auto& [from, to] : identityKeys) {
                const std::string value = getParameterValue(entry.baseInfo, from);
                if (!value.empty() && value != kUnavailable) entry.baseInfo.setParameter(to, value);
            }
        }
        addFilesystemParameters(entry.baseInfo, mountsOf(cache, name));
        entry.currentInfo = entry.baseInfo;
        entry.nextFilesystemRefresh = entry.nextAtaSmartRefresh = entry.nextNvmeRefresh = now;
        const auto kept = carried.find(entry.baseInfo.id);
        if (kept != carried.end() && kept->second.identity == driveIdentity(entry.baseInfo)) {
            entry.nextAtaSmartRefresh = kept->second.nextAtaSmartRefresh;
            entry.nextNvmeRefresh = kept->second.nextNvmeRefresh;
            for (const Parameter& parameter : kept->second.healthValues)
                entry.currentInfo.setParameter(parameter.name, parameter.value);
        }
        listedIds.push_back(entry.baseInfo.id);
        cache.devices.push_back(std::move(entry));
    }
    // Health data cached for device nodes that are gone must not pass to a
    // drive that appears later under the same name.
    forgetDriveHealthCaches(listedIds);
}

}  // namespace

bool isPhysicalBlockDevice(const std::string& name) {
    static const std::vector<std::string> skippedPrefixes = {"loop", "ram", "dm-", "md", "zram", "sr"};
    for (const std::string& prefix : skippedPrefixes)
        if (name.compare(0, prefix.size(), prefix) == 0) return false;
    return true;
}

std::vector<DeviceInfo> collectAllDeviceInfo(const StorageCollectorOptions& options) {
    static StoragePollCache cache;
    const std::int64_t now = clockseam::monotonicNs();

    if (!cache.valid || !samePeriods(options, cache.options) || now >= cache.nextMountRefresh)
        rebuild(cache, options, now);

    std::vector<DeviceInfo> result;
    result.reserve(cache.devices.size());
    for (StorageDeviceCacheEntry& entry : cache.devices) {
        // Refreshed in place: the entry keeps the newest readings, the result
        // gets one copy.
        DeviceInfo& working = entry.currentInfo;
        if (now >= entry.nextFilesystemRefresh) {
            addFilesystemParameters(working, mountsOf(cache, entry.name));
            entry.nextFilesystemRefresh = clockseam::dueAfterMs(now, options.filesystemRefreshMs);
        }
        if (entry.interfaceType == "NVMe") {
            if (now >= entry.nextNvmeRefresh) {
                collectNvmeInfo(working);
                entry.nextNvmeRefresh = clockseam::dueAfterMs(now, options.nvmeRefreshMs);
            }
        } else if (hasSataLikeHealth(entry.interfaceType)) {
            if (now >= entry.nextAtaSmartRefresh) {
                collectSataSmart(working);
                entry.nextAtaSmartRefresh = clockseam::dueAfterMs(now, options.ataSmartRefreshMs);
            }
        }
        result.push_back(working);
    }
    std::sort(result.begin(), result.end(),
              [](const DeviceInfo& a, const DeviceInfo& b) { return a.name < b.name; });
    return result;
}

void printAllParameters(const std::vector<DeviceInfo>& devices, std::ostream& out) {
    if (devices.empty()) {
        out << "Physical storage devices not found.\n";
        return;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) out << '\n';
        out << "=== " << devices[i].id << " ===\n";
        for (const auto& [key, parameter] : devices[i].parameters) out << parameter.name << ": " << parameter.value << '\n';
    }
}

}  // namespace storage_reader
