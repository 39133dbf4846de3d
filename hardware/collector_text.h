#pragma once
// Small text and file helpers of the system collectors. None of them reports
// an error: a missing or unreadable file (or a special file where a text file
// should be) gives an empty text, list or map. Files are read with the core's
// bounded, non-blocking reader (app/text_file.h); the key-part rule and join
// are shared with the storage readers (storage/storage_text.h).
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "storage/device_info.h"
#include "storage/storage_text.h"

namespace storage_reader {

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
// Two decimals, "unavailable" for a negative value.
std::string formatPercent(double value);
// Hexadecimal text to its low 16 bits; 0 when unreadable.
std::uint16_t parseHex16(const std::string& text);

}  // namespace storage_reader
