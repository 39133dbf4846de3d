#pragma once
// The storage module's own file reader. It lives in its own namespace because
// the system collectors have a reader of the same name with a slightly
// different rule (theirs also drops zero bytes). Lists are joined with the
// collectors' storage_reader::join (hardware/collector_text.h).
#include <filesystem>
#include <string>

namespace storage_reader {
namespace storage_text {

// Whole file with white space stripped at both ends; empty when it cannot be opened.
std::string readTextFile(const std::filesystem::path& path);

}  // namespace storage_text
}  // namespace storage_reader
