/*
 * Sums the file-system space behind a disk's mounts and formats byte counts in binary units.
 * addFilesystemParameters queries each distinct source once, with statvfs on its mount point under
 * the configured root. It writes mount points and types as sorted lists without duplicates.
 * humanReadableBytes gives the texts of the _human keys.
 */
#include "storage/filesystem_params.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <set>

#include "app/root_path.h"
#include "storage/storage_text.h"

namespace storage_reader {

std::string humanReadableBytes(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Scaling stops at PiB, the last unit, so UINT64_MAX reads "16384.00 PiB".
    while (value >= 1024.0 && unit < 5) {
        // Multiplying by 2^-10 is exact in a double, the same as dividing by 1024.
        value *= 0.0009765625;
        ++unit;
    }
    char buffer[64];
    // Whole bytes print with no decimals and scaled values with two.
    std::snprintf(buffer, sizeof buffer, unit > 0 ? "%.2f %s" : "%.0f %s", value, units[unit]);
    return buffer;
}

void addFilesystemParameters(DeviceInfo& info, const std::vector<MountInfo>& mounts) {
    if (mounts.empty()) {
        for (const char* key : {"filesystem.mount_points", "filesystem.types", "filesystem.total_bytes",
                                "filesystem.used_bytes", "filesystem.available_bytes"})
            info.setParameter(key, kUnavailable);
        return;
    }
    std::set<std::string> mountPoints, types, sources;
    std::uint64_t total = 0, used = 0, available = 0;
    bool queried = false;
    for (const MountInfo& mount : mounts) {
        mountPoints.insert(mount.mountPoint);
        types.insert(mount.fsType);
        // A source counts once, on its first mount point: bind mounts and
        // subvolumes of one file system must not add its space again.
        if (!sources.insert(mount.device).second) continue;
        struct statvfs st {};
        if (::statvfs(rootfs::hostPath(mount.mountPoint).c_str(), &st) != 0) continue;
        // f_frsize is the unit that f_blocks and f_bavail count in; f_bsize stands in when it is
        // 0.
        const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
        const std::uint64_t t = static_cast<std::uint64_t>(st.f_blocks) * unit;
        const std::uint64_t a = static_cast<std::uint64_t>(st.f_bavail) * unit;
        total += t;
        available += a;
        // f_bavail leaves out blocks reserved for root, so used includes them. Example: 1000
        // blocks with 400 available and a unit of 4096 give total 4096000, available 1638400 and
        // used 2457600.
        if (t >= a) used += t - a;
        queried = true;
    }
    info.setParameter("filesystem.mount_points",
                      join(std::vector<std::string>(mountPoints.begin(), mountPoints.end()), ", "));
    info.setParameter("filesystem.types", join(std::vector<std::string>(types.begin(), types.end()), ", "));
    // queried is false only when statvfs failed for every distinct source; then all six space keys
    // are unavailable.
    if (queried) {
        info.setParameter("filesystem.total_bytes", std::to_string(total));
        info.setParameter("filesystem.used_bytes", std::to_string(used));
        info.setParameter("filesystem.available_bytes", std::to_string(available));
        info.setParameter("filesystem.total_human", humanReadableBytes(total));
        info.setParameter("filesystem.used_human", humanReadableBytes(used));
        info.setParameter("filesystem.available_human", humanReadableBytes(available));
    } else {
        for (const char* key : {"filesystem.total_bytes", "filesystem.used_bytes", "filesystem.available_bytes",
                                "filesystem.total_human", "filesystem.used_human", "filesystem.available_human"})
            info.setParameter(key, kUnavailable);
    }
}

}  // namespace storage_reader
