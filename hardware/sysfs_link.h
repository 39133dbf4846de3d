#pragma once
// Symbolic-link reading for the sysfs collectors (driver links, DRM "device"
// links). Never throws.
#include <filesystem>
#include <optional>
#include <string>

namespace storage_reader {

// The last component of a symbolic link's target ("../../bus/pci/drivers/amdgpu"
// gives "amdgpu"); nothing when the link cannot be read.
std::optional<std::string> linkTargetName(const std::filesystem::path& link);

}  // namespace storage_reader
