/*
 * Formats fixed-length drive fields and numbers as text.
 */
#include "storage/hex_text.h"

#include <cstdio>

namespace storage_reader {

std::string asciiField(const unsigned char* data, std::size_t length) {
    std::size_t end = length;
    while (end > 0 && data[end - 1] == ' ') --end;
    return std::string(reinterpret_cast<const char*>(data), end);
}

std::string toHex(unsigned long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%lX", value);
    return buffer;
}

std::string formatHex16(unsigned short value) {
    char buffer[8];
    // The 8-byte buffer holds "0x", four digits and the terminator.
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(value));
    return buffer;
}

}  // namespace storage_reader
