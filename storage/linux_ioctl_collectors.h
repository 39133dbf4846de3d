#pragma once
// Drive-health readers: SATA SMART over SG_IO ATA PASS-THROUGH (16) and NVMe
// health over NVMe admin commands. Each opens the device node named by the
// record's id, writes its "smart." or "nvme." keys into the record and never
// throws or logs for a device failure: what it cannot read stays "unavailable".
#include <string>
#include <vector>

#include "storage/device_info.h"
#include "storage/drive_transport.h"

namespace storage_reader {

// SMART attributes, thresholds (cached per disk for 30 minutes) and verdict.
void collectSataSmart(DeviceInfo& info, DriveTransport& transport = currentDriveTransport());

// Identify Controller / Namespace (cached per disk for 10 minutes) and the
// SMART / Health Information log.
void collectNvmeInfo(DeviceInfo& info, DriveTransport& transport = currentDriveTransport());

// Drops the cached thresholds and identify data of every device node not in
// listedIds, so that a drive plugged in later under the same name starts clean.
void forgetDriveHealthCaches(const std::vector<std::string>& listedIds);

}  // namespace storage_reader
