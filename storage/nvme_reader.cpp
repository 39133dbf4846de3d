// NVMe health reader: the device side. Identify data is cached per device node
// for ten minutes; the health log is read on every call.
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "app/clock.h"
#include "storage/drive_health_caches.h"
#include "storage/drive_identity.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/nvme_decode.h"
#include "storage/nvme_pages.h"
#include "storage/smart_keys.h"

namespace storage_reader {

namespace {

// Ten minutes in nanoseconds, compared against the monotonic clock.
constexpr std::int64_t kIdentifyLifetimeNs = 600LL * 1000000000LL;

// The identify pages of one device node, kept across calls together with the drive identity they
// were read from.
struct NvmeStaticCacheEntry {
    std::int64_t identifyExpiresAt = 0;
    NvmeIdentifyController controllerData{};
    NvmeIdentifyNamespace namespaceData{};
    bool controllerValid = false;
    bool namespaceValid = false;
    std::string identity;  // the drive the identify data belongs to
};

// A function-local static map keyed by device node and shared with forgetNvmeCacheEntries;
// references into it stay valid as entries are added.
std::unordered_map<std::string, NvmeStaticCacheEntry>& nvmeCacheByDevice() {
    static std::unordered_map<std::string, NvmeStaticCacheEntry> cache;
    return cache;
}

bool sendAdmin(DriveTransport& transport, int handle, std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
               void* buffer, std::uint32_t length) {
    nvme_admin_cmd command;
    std::memset(&command, 0, sizeof command);
    command.opcode = opcode;
    command.nsid = nsid;
    command.cdw10 = cdw10;
    // The buffer is handed over as a 64-bit address, so it must stay alive until the call returns.
    command.addr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
    command.data_len = length;
    // Any nonzero result counts as a failure.
    return transport.sendNvmeAdmin(handle, command) == 0;
}

}  // namespace

void collectNvmeInfo(DeviceInfo& info, DriveTransport& transport) {
    // Defaults come first, so every early return below leaves them in place.
    fillNvmeDefaults(info);
    OpenedDevice device(transport, info.id, O_RDONLY | O_NONBLOCK);
    if (!device.isOpen()) return;

    // The entry is created only after the device has opened.
    NvmeStaticCacheEntry& entry = nvmeCacheByDevice()[info.id];
    const std::string identity = driveIdentity(info);
    // A different drive under the same node name discards the cached pages.
    if (entry.identity != identity) {
        entry = NvmeStaticCacheEntry{};
        entry.identity = identity;
    }
    const std::int64_t now = clockseam::monotonicNs();

    // Both pages are read again together when either one failed last time or ten minutes have
    // passed. A failed identify is therefore retried on every call, while a good one lives out its
    // lifetime.
    if (!(entry.controllerValid && entry.namespaceValid && now < entry.identifyExpiresAt)) {
        entry.controllerValid = sendAdmin(transport, device.handle(), kNvmeOpcodeIdentify, 0, kNvmeCnsController,
                                          &entry.controllerData, sizeof entry.controllerData);
        // The namespace identify asks for namespace 1 only.
        entry.namespaceValid = sendAdmin(transport, device.handle(), kNvmeOpcodeIdentify, 1, kNvmeCnsNamespace,
                                         &entry.namespaceData, sizeof entry.namespaceData);
        entry.identifyExpiresAt = now + kIdentifyLifetimeNs;
    }
    if (entry.controllerValid) writeNvmeControllerKeys(info, entry.controllerData);
    if (entry.namespaceValid) writeNvmeNamespaceKeys(info, entry.namespaceData);

    NvmeHealthLog log{};
    // A failed log read leaves the health keys at their defaults, while the identify keys written
    // above stay.
    if (!sendAdmin(transport, device.handle(), kNvmeOpcodeGetLogPage, kNvmeAllNamespaces, kNvmeHealthLogCdw10, &log,
                   sizeof log))
        return;
    writeNvmeHealthKeys(info, log);
}

void forgetNvmeCacheEntries(const std::vector<std::string>& listedIds) {
    forgetUnlisted(nvmeCacheByDevice(), listedIds);
}

}  // namespace storage_reader
