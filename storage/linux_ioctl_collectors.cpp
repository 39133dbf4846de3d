/*
 * Drops the cached SMART and NVMe health data of every device node that listedIds leaves out.
 */
#include "storage/linux_ioctl_collectors.h"

#include "storage/drive_health_caches.h"

namespace storage_reader {

void forgetDriveHealthCaches(const std::vector<std::string>& listedIds) {
    forgetSmartCacheEntries(listedIds);
    forgetNvmeCacheEntries(listedIds);
}

}  // namespace storage_reader
