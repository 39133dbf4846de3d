#pragma once
// Text helpers of the storage readers, shared with the system collectors
// above them: the key-part rule and list joining, and the storage module's own
// file reader. The reader lives in its own namespace because the system
// collectors have a reader of the same name with a slightly different rule
// (theirs also drops zero bytes); both read through app/text_file.h.
#include <filesystem>
#include <string>
#include <vector>

namespace storage_reader {

// Key-part rule: a-z and 0-9 kept, A-Z lower-cased, every other byte "_".
std::string normalizeName(std::string name);
// Parts joined with the separator; "unavailable" for an empty list.
std::string join(const std::vector<std::string>& parts, const std::string& separator);

namespace storage_text {

// Whole file with white space stripped at both ends; empty when it cannot be
// read (missing, unreadable, or not a regular file: a FIFO never blocks it).
std::string readTextFile(const std::filesystem::path& path);

}  // namespace storage_text
}  // namespace storage_reader
