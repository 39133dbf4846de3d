#include "hardware/collector_text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace storage_reader {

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

std::string trim(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    const char* ws = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string();
    return trim(std::move(content));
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

}  // namespace storage_reader
