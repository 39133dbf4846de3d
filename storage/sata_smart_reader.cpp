// SATA SMART reader: the device side. Sends the three SMART commands through
// the transport and hands the answers to the decoder.
#include <fcntl.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

#include "app/clock.h"
#include "storage/ata_smart_pages.h"
#include "storage/drive_health_caches.h"
#include "storage/drive_identity.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/sata_smart_decode.h"
#include "storage/smart_keys.h"

namespace storage_reader {

namespace {

constexpr std::int64_t kThresholdRefreshNs = 1800LL * 1000000000LL;
// A drive (or USB bridge) that let a command time out is not asked again for
// this long: every command it ignores stalls the processing cycle.
constexpr std::int64_t kTimeoutQuietNs = 600LL * 1000000000LL;
// SG_IO reports a command that ran out of time in its host or driver status.
constexpr unsigned short kHostTimeOut = 0x03;
constexpr unsigned short kDriverTimeOut = 0x06;
constexpr unsigned kCommandTimeoutMs = 5000;
constexpr std::size_t kSenseSize = 32;
constexpr unsigned char kScsiCheckCondition = 0x02;

struct SmartStaticCacheEntry {
    std::int64_t thresholdRefreshAt = 0;
    std::map<std::uint8_t, std::uint8_t> thresholds;
    std::string identity;  // the drive the thresholds belong to
    std::int64_t quietUntil = 0;  // no command before this time (after a time-out)
};

std::unordered_map<std::string, SmartStaticCacheEntry>& smartCacheByDevice() {
    static std::unordered_map<std::string, SmartStaticCacheEntry> cache;
    return cache;
}

struct ScsiAnswer {
    bool carriedOut = false;                      // the request reached the device and was answered
    bool good = false;                            // GOOD status, full transfer
    bool timedOut = false;                        // the command ran out of time
    std::uint8_t sense[kSenseSize] = {};
    std::size_t senseLength = 0;
};

ScsiAnswer sendAtaCommand(DriveTransport& transport, int handle, const AtaCommandBlock& cdb, int direction,
                          std::uint8_t* data, unsigned dataLength) {
    AtaCommandBlock command = cdb;  // the header wants a mutable pointer
    ScsiAnswer answer;
    sg_io_hdr_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    hdr.cmd_len = static_cast<unsigned char>(command.size());
    hdr.mx_sb_len = static_cast<unsigned char>(kSenseSize);
    hdr.sbp = answer.sense;
    hdr.timeout = kCommandTimeoutMs;
    hdr.dxfer_direction = direction;
    hdr.dxferp = data;
    hdr.dxfer_len = dataLength;
    hdr.cmdp = command.data();
    errno = 0;
    const int result = transport.sendScsi(handle, hdr);
    answer.timedOut = (result != 0 && errno == ETIMEDOUT) || hdr.host_status == kHostTimeOut ||
                      (hdr.driver_status & 0x0F) == kDriverTimeOut;
    if (result != 0) return answer;
    answer.senseLength = std::min<std::size_t>(hdr.sb_len_wr, kSenseSize);
    const bool fullTransfer = hdr.resid == 0;  // a short page is not a page
    if ((hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK) {
        answer.carriedOut = true;
        answer.good = fullTransfer;
        return answer;
    }
    // CHECK CONDITION with sense data and no transport error: how a SCSI-to-ATA
    // layer returns the ATA registers of a command sent with CK_COND.
    if (hdr.host_status == 0 && (hdr.status & 0x7E) == kScsiCheckCondition && answer.senseLength > 0)
        answer.carriedOut = true;
    return answer;
}

// False when the command ran out of time (the caller stops and backs off).
bool readHealth(DeviceInfo& info, DriveTransport& transport, int handle) {
    const ScsiAnswer answer =
        sendAtaCommand(transport, handle, kSmartReturnStatusCdb, SG_DXFER_NONE, nullptr, 0);
    if (answer.timedOut) return false;
    if (!answer.carriedOut) return true;
    std::optional<AtaReturnRegisters> registers;
    if (answer.senseLength > 0) registers = ataRegistersFromSense(answer.sense, answer.senseLength);
    // A CHECK CONDITION that carries no ATA registers is a refusal (a bridge
    // without ATA pass-through, say), not an answer: the verdict stays.
    if (!answer.good && !registers) return true;
    info.setParameter("smart.overall_health", smartHealthVerdict(registers));
    return true;
}

}  // namespace

void collectSataSmart(DeviceInfo& info, DriveTransport& transport) {
    fillSmartDefaults(info);

    SmartStaticCacheEntry& entry = smartCacheByDevice()[info.id];
    const std::string identity = driveIdentity(info);
    if (entry.identity != identity) entry = SmartStaticCacheEntry{0, {}, identity, 0};
    const std::int64_t now = clockseam::monotonicNs();
    // Backing off after a time-out: the last values stay.
    if (now < entry.quietUntil) return;
    const auto backOff = [&] { entry.quietUntil = now + kTimeoutQuietNs; };

    OpenedDevice device(transport, info.id, O_RDONLY | O_NONBLOCK);
    if (!device.isOpen()) {
        info.setParameter("smart.collection_status", kUnavailable);
        info.setParameter("smart.attribute_count", kUnavailable);
        return;
    }

    // A drive in standby or sleep keeps resting and its last values stay; a
    // bridge that cannot pass the question on gets the SMART commands as before.
    const ScsiAnswer power = sendAtaCommand(transport, device.handle(), kCheckPowerModeCdb, SG_DXFER_NONE, nullptr, 0);
    if (power.timedOut) {
        backOff();
        return;
    }
    if (power.carriedOut || power.senseLength > 0) {
        const std::optional<AtaReturnRegisters> registers =
            power.senseLength > 0 ? ataRegistersFromSense(power.sense, power.senseLength) : std::nullopt;
        if (driveIsResting(registers, power.sense, power.senseLength)) return;
    }

    info.setParameter("smart.collection_status", kUnavailable);
    info.setParameter("smart.attribute_count", kUnavailable);

    alignas(8) std::uint8_t data[kSmartPageSize] = {};
    const ScsiAnswer dataAnswer =
        sendAtaCommand(transport, device.handle(), kSmartReadDataCdb, SG_DXFER_FROM_DEV, data, sizeof data);
    if (dataAnswer.timedOut) {
        backOff();
        return;
    }
    if (dataAnswer.good) {
        std::vector<SmartAttribute> attributes = *decodeSmartAttributes(data, sizeof data);

        if (entry.thresholds.empty() || now >= entry.thresholdRefreshAt) {
            alignas(8) std::uint8_t thresholdData[kSmartPageSize] = {};
            const ScsiAnswer thresholdAnswer = sendAtaCommand(transport, device.handle(), kSmartReadThresholdsCdb,
                                                              SG_DXFER_FROM_DEV, thresholdData, sizeof thresholdData);
            if (thresholdAnswer.timedOut) {
                backOff();
                return;
            }
            if (thresholdAnswer.good) entry.thresholds = *decodeSmartThresholds(thresholdData, sizeof thresholdData);
            entry.thresholdRefreshAt = now + kThresholdRefreshNs;
        }
        for (SmartAttribute& attribute : attributes) {
            const auto found = entry.thresholds.find(attribute.id);
            attribute.threshold = found != entry.thresholds.end() ? found->second : 0;
        }
        writeSmartAttributeKeys(info, attributes);
    }
    if (!readHealth(info, transport, device.handle())) backOff();
}

void forgetSmartCacheEntries(const std::vector<std::string>& listedIds) {
    forgetUnlisted(smartCacheByDevice(), listedIds);
}

}  // namespace storage_reader
