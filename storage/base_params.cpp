/*
 * Fills a disk record's base keys from its sysfs folder. addBaseParameters reads every text first
 * and then writes each key through setParameter. A file that gives nothing still leaves its key
 * set, to the unavailable marker. The anonymous helpers turn raw texts into a byte capacity, a
 * sorted partition list and the names of the stat columns.
 */
#include "storage/base_params.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "storage/filesystem_params.h"
#include "storage/interface_class.h"
#include "storage/storage_text.h"

namespace storage_reader {

namespace {

namespace fs = std::filesystem;

// Names of the stat file's columns in their order: the nth whitespace-separated number becomes
// device.stat.<nth name>. The list is built once, on first use.
const std::vector<std::string>& statFieldNames() {
    static const std::vector<std::string> names = {
        "reads_completed",    "reads_merged",         "read_sectors",       "read_time_ms",
        "writes_completed",   "writes_merged",        "write_sectors",      "write_time_ms",
        "io_in_progress",     "io_time_ms",           "weighted_io_time_ms", "discards_completed",
        "discards_merged",    "discard_sectors",      "discard_time_ms",    "flush_requests_completed",
        "flush_requests_time_ms"};
    return names;
}

// An empty text stands for a file that gave nothing, so it becomes the shared unavailable marker.
std::string orUnavailable(const std::string& text) { return text.empty() ? kUnavailable : text; }

// Sector count from the leading decimal digits of the "size" text. A text that
// does not start with a digit, or a count whose byte size does not fit in 64
// bits, counts as no capacity.
std::uint64_t capacityBytes(const std::string& sizeText) {
    std::uint64_t sectors = 0;
    std::size_t i = 0;
    for (; i < sizeText.size() && sizeText[i] >= '0' && sizeText[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(sizeText[i] - '0');
        // Stops before sectors * 10 + digit could pass UINT64_MAX.
        if (sectors > (UINT64_MAX - digit) / 10) return 0;
        sectors = sectors * 10 + digit;
    }
    // The size file counts 512-byte units whatever the logical block size. Example: "1000215216"
    // gives 1000215216 sectors, so 512110190592 bytes. An empty text gives 0, which the caller
    // shows as unavailable.
    if (sectors > UINT64_MAX / 512) return 0;
    return sectors * 512;
}

// The disk's partitions: the entries of its folder that hold a "partition"
// file. An entry whose file cannot be looked at (a link loop) is not taken for
// one; nothing when the folder itself cannot be listed.
std::optional<std::vector<std::string>> partitionNames(const fs::path& sysPath) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator entries(sysPath, ec);
    if (ec) return std::nullopt;
    // An error while stepping through the folder gives no list rather than a partial one.
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
        if (ec) return std::nullopt;
        // A status that fails yields a type that exists() treats as absent, so that entry is
        // skipped and no error is raised.
        std::error_code statEc;
        if (fs::exists(fs::status(entries->path() / "partition", statEc)))
            names.push_back(entries->path().filename().string());
    }
    if (ec) return std::nullopt;
    // Byte order, not numeric: sda1, sda10, sda2.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void addBaseParameters(DeviceInfo& info, const fs::path& sysPath) {
    const std::string model = storage_text::readTextFile(sysPath / "device/model");
    const std::string vendor = storage_text::readTextFile(sysPath / "device/vendor");
    const std::string serial = storage_text::readTextFile(sysPath / "device/serial");
    const std::string firmware = storage_text::readTextFile(sysPath / "device/rev");
    const std::string rotational = storage_text::readTextFile(sysPath / "queue/rotational");
    const std::string logicalBlock = storage_text::readTextFile(sysPath / "queue/logical_block_size");
    const std::string physicalBlock = storage_text::readTextFile(sysPath / "queue/physical_block_size");
    const std::uint64_t capacity = capacityBytes(storage_text::readTextFile(sysPath / "size"));
    // Memoised per device name, so a later call for the same name returns the first answer.
    const std::string interfaceClass = classifyInterface(info.name, sysPath);
    const std::optional<std::vector<std::string>> partitions = partitionNames(sysPath);

    info.setParameter("device.name", info.name);
    info.setParameter("device.path", info.id);
    info.setParameter("device.interface", interfaceClass);
    info.setParameter("device.model", orUnavailable(model));
    info.setParameter("device.vendor", orUnavailable(vendor));
    info.setParameter("device.serial", orUnavailable(serial));
    info.setParameter("device.firmware", orUnavailable(firmware));
    info.setParameter("device.rotational", orUnavailable(rotational));
    info.setParameter("device.storage_medium",
                      rotational == "0" ? "solid_state" : rotational == "1" ? "rotational" : kUnavailable);
    info.setParameter("capacity.total_bytes", capacity == 0 ? kUnavailable : std::to_string(capacity));
    info.setParameter("capacity.total_human", capacity == 0 ? kUnavailable : humanReadableBytes(capacity));
    info.setParameter("capacity.logical_block_size", orUnavailable(logicalBlock));
    info.setParameter("capacity.physical_block_size", orUnavailable(physicalBlock));
    // A folder with no partition gives an empty text and a count of 0. Only a folder that cannot
    // be listed gives unavailable.
    info.setParameter("device.partitions", partitions ? join(*partitions, ", ") : kUnavailable);
    info.setParameter("device.partition_count", partitions ? std::to_string(partitions->size()) : kUnavailable);

    std::istringstream fields(storage_text::readTextFile(sysPath / "stat"));
    const std::vector<std::string>& names = statFieldNames();
    std::size_t i = 0;
    // Numbers beyond the seventeen names are ignored.
    for (std::string field; i < names.size() && fields >> field; ++i)
        info.setParameter("device.stat." + names[i], field);
    // A shorter stat line, such as one of 11 numbers, leaves the remaining names (there the
    // discard and flush ones) at unavailable, so every disk carries all seventeen stat keys.
    for (; i < names.size(); ++i) info.setParameter("device.stat." + names[i], kUnavailable);
}

}  // namespace storage_reader
