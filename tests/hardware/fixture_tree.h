#pragma once
// The checked-in fake /proc and /sys of a desktop machine, and small helpers to
// look at collected records.
#include <map>
#include <string>
#include <vector>

#include "storage/device_info.h"

namespace testutil {

inline std::string desktopRoot() { return std::string(TALVORO_FIXTURES_DIR) + "/hardware/desktop"; }

inline std::map<std::string, std::string> valuesOf(const storage_reader::DeviceInfo& d) {
    std::map<std::string, std::string> out;
    for (const auto& [key, p] : d.parameters) out[key] = p.value;
    return out;
}

// Keys of a record that begin with a prefix.
inline std::map<std::string, std::string> valuesWithPrefix(const storage_reader::DeviceInfo& d,
                                                           const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const auto& [key, p] : d.parameters)
        if (key.compare(0, prefix.size(), prefix) == 0) out[key] = p.value;
    return out;
}

inline const storage_reader::DeviceInfo* findRecord(const std::vector<storage_reader::DeviceInfo>& list,
                                                    const std::string& kind, const std::string& name) {
    for (const auto& d : list)
        if (d.kind == kind && d.name == name) return &d;
    return nullptr;
}

}  // namespace testutil
