#pragma once
// Shared set-up of the inventory tests: the fixture tree, a scratch copy of it
// that a test may change, and a reset of the process-wide storage caches.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/root_path.h"
#include "storage/interface_class.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/storage_info.h"

namespace storage_test {

inline std::filesystem::path fixtureTree() { return std::filesystem::path(TALVORO_FIXTURES_DIR) / "storage/tree"; }

// A private copy of the fixture tree (symlinks copied as links).
inline std::filesystem::path scratchTree(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(TALVORO_BINARY_DIR) / "storage-scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir.parent_path());
    std::filesystem::copy(fixtureTree(), dir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return dir;
}

// Forgets interface classes and health caches, and leaves the poll cache built
// from an empty tree with periods no test uses, so the next call rebuilds.
inline void resetStorageCaches() {
    storage_reader::clearInterfaceCacheForTesting();
    storage_reader::forgetDriveHealthCaches({});
    const std::filesystem::path empty = std::filesystem::path(TALVORO_BINARY_DIR) / "storage-empty-root";
    std::filesystem::create_directories(empty / "sys/block");
    rootfs::ScopedRoot scoped(empty.string());
    storage_reader::collectAllDeviceInfo(storage_reader::StorageCollectorOptions{1, 1, 1, 1});
}

// Output of a shell command, or nothing when it cannot run or fails.
inline std::optional<std::string> commandOutput(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

inline bool haveTool(const std::string& tool) {
    return commandOutput("command -v " + tool).has_value();
}

}  // namespace storage_test
