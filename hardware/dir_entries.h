#pragma once
// Non-throwing folder access for the collectors: a vanished or unreadable folder
// contributes nothing instead of raising a file-system error.
#include <filesystem>
#include <string>
#include <vector>

namespace storage_reader {

struct DirEntry {
    std::string name;             // file name of the entry
    std::filesystem::path path;   // folder / name
};

// Entries in the order the system lists them; empty when the folder cannot be
// opened. A listing error part-way through ends the list there.
std::vector<DirEntry> listDirectory(const std::filesystem::path& dir);

// Existence (following links); false on any error.
bool pathExists(const std::filesystem::path& path);

bool startsWith(const std::string& text, const std::string& prefix);

}  // namespace storage_reader
