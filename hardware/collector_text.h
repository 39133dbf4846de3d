#pragma once
// Small text and file helpers shared by the system collectors (and the key-part
// rule shared with the storage readers). None of them reports an error: a
// missing or unreadable file gives an empty text, list or map.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/device_info.h"

namespace storage_reader {

// Key-part rule: a-z and 0-9 kept, A-Z lower-cased, every other byte "_".
std::string normalizeName(std::string name);
// Drops every zero byte, then white space at both ends.
std::string trim(std::string text);
// Whole file through trim(); empty when it cannot be opened.
std::string readTextFile(const std::filesystem::path& path);
// setParameter(key, readTextFile(path)) or "unavailable" when that is empty.
void addFileIfExists(DeviceInfo& device, const std::string& key, const std::filesystem::path& path);
// The file's lines without their line feeds; empty when unreadable.
std::vector<std::string> readLines(const std::filesystem::path& path);
// "key<sep>value" lines, both sides trimmed; the first line of a key wins.
std::map<std::string, std::string> parseKeyValueFile(const std::filesystem::path& path, char separator);
std::string getMapValue(const std::map<std::string, std::string>& map, const std::string& key);
// Kernel pressure-stall file into prefix.<field> keys.
void parsePressureFile(DeviceInfo& device, const std::filesystem::path& path, const std::string& firstPrefix,
                       const std::string& otherPrefix);
// "0-3,8" -> 0,1,2,3,8 (bounded).
std::vector<std::string> expandCpuRangeList(const std::string& text);
// Parts joined with the separator; "unavailable" for an empty list.
std::string join(const std::vector<std::string>& parts, const std::string& separator);
// Two decimals, "unavailable" for a negative value.
std::string formatPercent(double value);
// Hexadecimal text to its low 16 bits; 0 when unreadable.
std::uint16_t parseHex16(const std::string& text);

}  // namespace storage_reader
