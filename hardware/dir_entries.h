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

// Entries in natural name order (namesBefore), whatever order the file system
// lists them in, so that hwmon1 comes before hwmon10 on every file system and
// the first chip, core or card is the same on every machine with the same
// folders. Empty when the folder cannot be opened; a listing error part-way
// through ends the list there.
std::vector<DirEntry> listDirectory(const std::filesystem::path& dir);

// Natural order of two names: runs of decimal digits compare by their value
// (hwmon2 before hwmon10, leading zeros first when equal), everything else
// byte by byte.
bool namesBefore(const std::string& a, const std::string& b);

// Existence (following links); false on any error.
bool pathExists(const std::filesystem::path& path);

bool startsWith(const std::string& text, const std::string& prefix);

}  // namespace storage_reader
