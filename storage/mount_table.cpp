/*
 * Reads the kernel mount table into records and maps a mount source to the name of its whole disk.
 * Each line is split on whitespace, and octal escapes are undone in the source and mount point but
 * not in the filesystem type.
 */
#include "storage/mount_table.h"

#include <sstream>

#include "app/root_path.h"
#include "app/text_file.h"

namespace storage_reader {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::string unescapeMountField(std::string field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isDigit(field[i + 1]) && isDigit(field[i + 2]) &&
            isDigit(field[i + 3])) {
            // Three octal digits: "\040" gives 0*64 + 4*8 + 0 = 32, a blank; values above 255,
            // such as "\777", keep only their low byte.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<MountInfo> readMountTable() {
    std::vector<MountInfo> mounts;
    std::string table;
    if (!textfile::readWhole(rootfs::hostPath("/proc/self/mounts"), table)) return mounts;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, mountPoint, fsType, options;
        // A line with fewer than four fields is skipped; the options field is read only so that it
        // is required.
        if (!(fields >> source >> mountPoint >> fsType >> options)) continue;
        mounts.push_back(MountInfo{unescapeMountField(source), unescapeMountField(mountPoint), fsType});
    }
    return mounts;
}

std::string mountBaseDeviceName(const std::string& source) {
    if (!startsWith(source, "/dev/")) return std::string();
    const std::string name = source.substr(5);
    if (startsWith(name, "nvme") || startsWith(name, "mmcblk")) {
        // For nvme and mmcblk names the partition suffix starts at the last 'p': "nvme0n1p2" is
        // cut at index 7 to "nvme0n1", while "nvme0n1" has no 'p' and comes back whole.
        const std::size_t p = name.rfind('p');
        if (p != std::string::npos && p > 0 && isDigit(name.back())) return name.substr(0, p);
        return name;
    }
    // Other names lose all their trailing digits: "sda1" becomes "sda".
    std::size_t end = name.size();
    while (end > 0 && isDigit(name[end - 1])) --end;
    return name.substr(0, end);
}

}  // namespace storage_reader
