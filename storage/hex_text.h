#pragma once
// Small text formatters shared by the drive-health readers.
#include <cstddef>
#include <string>

namespace storage_reader {

// The bytes as text with trailing blanks (space only) removed; every other
// byte, zero bytes included, is kept.
std::string asciiField(const unsigned char* data, std::size_t length);

// "0x" + upper-case hexadecimal without leading zeros ("0x0", "0x1F").
std::string toHex(unsigned long value);

// "0x" + exactly four upper-case hexadecimal digits ("0x0001").
std::string formatHex16(unsigned short value);

}  // namespace storage_reader
