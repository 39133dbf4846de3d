/*
 * Turns arbitrary text into key parts, joins lists, and reads small text files trimmed of
 * surrounding white space.
 */
#include "storage/storage_text.h"

#include "app/text_file.h"
#include "storage/device_info.h"

namespace storage_reader {

// Works byte by byte and keeps the length: "Power-On Hours" becomes "power_on_hours", and each
// byte of a multi-byte character becomes its own "_".
std::string normalizeName(std::string name) {
    for (char& c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            continue;
        }
        c = '_';
    }
    return name;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    if (parts.empty()) return kUnavailable;
    std::string out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        out += separator;
        out += parts[i];
    }
    return out;
}

namespace storage_text {

namespace {
// The six C-locale white-space bytes, tested without any locale lookup.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string readTextFile(const std::filesystem::path& path) {
    std::string content;
    // A failed read and a file holding only white space both give the empty string.
    if (!textfile::readWhole(path.string(), content)) return std::string();
    std::size_t begin = 0;
    std::size_t end = content.size();
    while (begin < end && isSpace(content[begin])) ++begin;
    while (end > begin && isSpace(content[end - 1])) --end;
    return content.substr(begin, end - begin);
}

}  // namespace storage_text
}  // namespace storage_reader
