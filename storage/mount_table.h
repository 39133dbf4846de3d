#pragma once
// The kernel's mount table (/proc/self/mounts) and the rule that maps a mount
// source to the block device it lives on.
#include <string>
#include <vector>

namespace storage_reader {

// One line of the mount table.
struct MountInfo {
    std::string device;      // mount source, escapes undone (/dev/sda1)
    std::string mountPoint;  // escapes undone
    std::string fsType;      // as read
};

// Every line with at least four fields; empty when the table cannot be opened.
std::vector<MountInfo> readMountTable();

// Undoes the kernel's octal escapes ("\040" -> blank); other backslashes stay.
std::string unescapeMountField(std::string field);

// The block device a mount source lives on: "/dev/sda1" -> "sda",
// "/dev/nvme0n1p2" -> "nvme0n1", "/dev/mmcblk0p1" -> "mmcblk0". Empty when the
// source is not under /dev/ or names nothing.
std::string mountBaseDeviceName(const std::string& source);

}  // namespace storage_reader
