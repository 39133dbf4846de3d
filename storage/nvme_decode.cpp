/*
 * Turns NVMe Identify Controller, Identify Namespace and SMART / Health log pages into "nvme."
 * parameters on a DeviceInfo. The struct overloads read every multi-byte field through the
 * little-endian helpers. They guard the values that feed shifts and multiplications, writing
 * "unavailable" rather than a wrapped number. The byte-buffer overloads copy a whole page into a
 * local struct and then call the struct overloads. A few keys are written only when the page holds
 * a nonzero value, so for those the caller's earlier defaults stand.
 */
#include "storage/nvme_decode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "storage/hex_text.h"

namespace storage_reader {

namespace {

// 4096-byte memory pages: the controller's minimum page size on every drive
// that reports a transfer limit in practice.
constexpr unsigned kMdtsUnitShift = 12;
// Largest shift whose result still fits in 64 bits.
constexpr unsigned kMaxMdts = 63 - kMdtsUnitShift;
// LBA data sizes below 512 bytes are not allowed; above 2 GiB no drive exists.
constexpr unsigned kMinLbads = 9;
// Example: lbads 9 gives 512-byte blocks and 12 gives 4096; any value outside 9..31 makes every
// namespace size key unavailable.
constexpr unsigned kMaxLbads = 31;

// Integer kelvin to celsius by subtracting 273: 300 K gives "27".
std::string kelvinToCelsius(std::uint16_t kelvin) { return std::to_string(static_cast<int>(kelvin) - 273); }

// blocks * blockSize, or "unavailable" when the product does not fit in 64 bits.
std::string bytesOrUnavailable(std::uint64_t blocks, std::uint64_t blockSize) {
    // A zero block size marks an out-of-range LBA format, so no product is attempted.
    if (blockSize == 0) return kUnavailable;
    std::uint64_t bytes = 0;
    // Example: 2^52 blocks of 4096 bytes would need 2^64 and overflow, giving "unavailable".
    if (__builtin_mul_overflow(blocks, blockSize, &bytes)) return kUnavailable;
    return std::to_string(bytes);
}

template <typename Page>
bool copyPage(const std::uint8_t* data, std::size_t length, Page& page) {
    if (data == nullptr || length < sizeof(Page)) return false;
    // Copying into a local struct lets the buffer have any alignment; bytes past the page size are
    // ignored.
    std::memcpy(&page, data, sizeof(Page));
    return true;
}

}  // namespace

void writeNvmeControllerKeys(DeviceInfo& info, const NvmeIdentifyController& c) {
    info.setParameter("nvme.serial_number", asciiField(c.sn, sizeof c.sn));
    info.setParameter("nvme.model_number", asciiField(c.mn, sizeof c.mn));
    info.setParameter("nvme.firmware_revision", asciiField(c.fr, sizeof c.fr));
    info.setParameter("nvme.vendor_id", formatHex16(le16(c.vid)));
    info.setParameter("nvme.subsystem_vendor_id", formatHex16(le16(c.ssvid)));
    char oui[16];
    // The three OUI bytes are printed in stored order as uppercase hex pairs, such as "AB:CD:EF".
    std::snprintf(oui, sizeof oui, "%02X:%02X:%02X", c.ieee[0], c.ieee[1], c.ieee[2]);
    info.setParameter("nvme.ieee_oui", oui);
    info.setParameter("nvme.controller_id", std::to_string(le16(c.cntlid)));
    const std::uint32_t version = le32(c.ver);
    // Major is in the top 16 bits, and minor and tertiary are in the next two bytes: 0x00010400
    // reads "1.4.0". A zero version word is reported as unavailable.
    info.setParameter("nvme.nvme_version", version == 0 ? kUnavailable
                                                        : std::to_string(version >> 16) + "." +
                                                              std::to_string((version >> 8) & 0xFF) + "." +
                                                              std::to_string(version & 0xFF));
    // The NQN is a zero-terminated string in a 256-byte field.
    const void* nul = std::memchr(c.subnqn, 0, sizeof c.subnqn);
    // Stops at the first zero byte; with no zero byte the whole 256 bytes are used.
    const std::size_t nqnLength =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - c.subnqn) : sizeof c.subnqn;
    info.setParameter("nvme.subnqn", asciiField(c.subnqn, nqnLength));
    info.setParameter("nvme.number_of_namespaces", std::to_string(le32(c.nn)));
    // MDTS is a power of two in 4096-byte units, so 5 gives 1 << 17 = 131072 bytes. Zero writes no
    // key at all, and a value above 51 would shift past 64 bits, so it is unavailable.
    if (c.mdts != 0) {
        info.setParameter("nvme.max_data_transfer_size_bytes",
                          c.mdts <= kMaxMdts ? std::to_string(std::uint64_t{1} << (kMdtsUnitShift + c.mdts))
                                             : kUnavailable);
    }
}

void writeNvmeNamespaceKeys(DeviceInfo& info, const NvmeIdentifyNamespace& ns) {
    // The low nibble of flbas picks the active format, which is always within the 16 descriptors.
    const NvmeLbaFormat& format = ns.lbaf[ns.flbas & 0x0F];
    const bool saneSize = format.lbads >= kMinLbads && format.lbads <= kMaxLbads;
    const std::uint64_t blockSize = saneSize ? (std::uint64_t{1} << format.lbads) : 0;
    // Example: nsze 1000 with 512-byte blocks gives "512000".
    info.setParameter("nvme.namespace_size_bytes", bytesOrUnavailable(le64(ns.nsze), blockSize));
    info.setParameter("nvme.namespace_capacity_bytes", bytesOrUnavailable(le64(ns.ncap), blockSize));
    info.setParameter("nvme.namespace_utilization_bytes", bytesOrUnavailable(le64(ns.nuse), blockSize));
    info.setParameter("nvme.namespace_features", toHex(ns.nsfeat));
    // nlbaf is zero-based, so a stored 0 means one format.
    info.setParameter("nvme.lba_format_count", std::to_string((ns.nlbaf & 0x0F) + 1));
    info.setParameter("nvme.formatted_lba_size_bytes", saneSize ? std::to_string(blockSize) : kUnavailable);
    info.setParameter("nvme.metadata_size_bytes", std::to_string(le16(format.ms)));
}

void writeNvmeHealthKeys(DeviceInfo& info, const NvmeHealthLog& log) {
    const std::uint16_t composite = le16(log.compositeTemperature);
    // A zero composite temperature writes no key, leaving whatever the caller set before.
    if (composite != 0) info.setParameter("nvme.temperature_celsius", kelvinToCelsius(composite));
    info.setParameter("nvme.critical_warnings", toHex(log.criticalWarning));
    info.setParameter("nvme.available_spare", std::to_string(log.availableSpare));
    info.setParameter("nvme.available_spare_threshold", std::to_string(log.availableSpareThreshold));
    info.setParameter("nvme.percentage_used", std::to_string(log.percentageUsed));
    // 128-bit counters, reported from their low 64 bits.
    info.setParameter("nvme.data_units_read", std::to_string(le64(log.dataUnitsRead)));
    info.setParameter("nvme.data_units_written", std::to_string(le64(log.dataUnitsWritten)));
    info.setParameter("nvme.host_reads", std::to_string(le64(log.hostReads)));
    info.setParameter("nvme.host_writes", std::to_string(le64(log.hostWrites)));
    info.setParameter("nvme.controller_busy_time_minutes", std::to_string(le64(log.controllerBusyTime)));
    info.setParameter("nvme.power_cycles", std::to_string(le64(log.powerCycles)));
    info.setParameter("nvme.power_on_hours", std::to_string(le64(log.powerOnHours)));
    info.setParameter("nvme.unsafe_shutdowns", std::to_string(le64(log.unsafeShutdowns)));
    info.setParameter("nvme.media_errors", std::to_string(le64(log.mediaErrors)));
    info.setParameter("nvme.error_log_entries", std::to_string(le64(log.errorLogEntries)));
    info.setParameter("nvme.warning_composite_temperature_time_minutes",
                      std::to_string(le32(log.warningTemperatureTime)));
    info.setParameter("nvme.critical_composite_temperature_time_minutes",
                      std::to_string(le32(log.criticalTemperatureTime)));
    // Sensor slots are numbered 1 to 8 in the keys; a zero reading marks a sensor that reports
    // nothing and becomes "unavailable".
    for (int n = 1; n <= 8; ++n) {
        const std::uint16_t kelvin = le16(log.temperatureSensor[n - 1]);
        info.setParameter("nvme.temperature_sensor_" + std::to_string(n) + "_celsius",
                          kelvin == 0 ? kUnavailable : kelvinToCelsius(kelvin));
    }
    info.setParameter("nvme.thermal_management_temp_1_transition_count",
                      std::to_string(le32(log.thermalTemp1Transitions)));
    info.setParameter("nvme.thermal_management_temp_2_transition_count",
                      std::to_string(le32(log.thermalTemp2Transitions)));
    info.setParameter("nvme.total_time_for_thermal_management_temp_1_seconds",
                      std::to_string(le32(log.thermalTemp1Time)));
    info.setParameter("nvme.total_time_for_thermal_management_temp_2_seconds",
                      std::to_string(le32(log.thermalTemp2Time)));
}

bool writeNvmeControllerKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length) {
    NvmeIdentifyController page;
    // A null or short buffer leaves the record untouched.
    if (!copyPage(data, length, page)) return false;
    writeNvmeControllerKeys(info, page);
    return true;
}

bool writeNvmeNamespaceKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length) {
    NvmeIdentifyNamespace page;
    if (!copyPage(data, length, page)) return false;
    writeNvmeNamespaceKeys(info, page);
    return true;
}

bool writeNvmeHealthKeys(DeviceInfo& info, const std::uint8_t* data, std::size_t length) {
    NvmeHealthLog page;
    if (!copyPage(data, length, page)) return false;
    writeNvmeHealthKeys(info, page);
    return true;
}

}  // namespace storage_reader
