#pragma once
// Text helpers private to the storage module. They live in their own namespace
// because the system collectors have helpers of the same names with slightly
// different rules (theirs also drop zero bytes).
#include <filesystem>
#include <string>
#include <vector>

namespace storage_reader {
namespace storage_text {

// Whole file with white space stripped at both ends; empty when it cannot be opened.
std::string readTextFile(const std::filesystem::path& path);

// Items with the separator between neighbours; "unavailable" for an empty list.
std::string join(const std::vector<std::string>& items, const std::string& separator);

}  // namespace storage_text
}  // namespace storage_reader
