#pragma once
// Folder and link access for the sysfs collectors. Nothing here throws: a
// folder that vanished or cannot be listed reads as empty, so one odd device
// folder never ends a collection cycle.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace storage_reader {

// True when the path exists (a permission or other error counts as absent).
bool pathExists(const std::filesystem::path& path);

// Names of the folder's entries in listing order (not sorted); empty when the
// folder is missing or cannot be listed. Symbolic links are listed, not followed.
std::vector<std::string> listDirectory(const std::filesystem::path& dir);

// The last component of a symbolic link's target ("../../bus/pci/drivers/amdgpu"
// gives "amdgpu"); nothing when the link cannot be read.
std::optional<std::string> linkTargetName(const std::filesystem::path& link);

}  // namespace storage_reader
