#pragma once
// Word splitting and bounded number reading for kernel text lines.
#include <cstdint>
#include <string>
#include <vector>

namespace storage_reader {

// Blank-separated words (blanks and tabs), empty words dropped.
std::vector<std::string> splitWords(const std::string& line);

// A whole word of decimal digits that fits in 64 bits; false otherwise.
bool parseUnsigned64(const std::string& word, std::uint64_t& value);

}  // namespace storage_reader
