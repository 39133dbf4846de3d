#include "storage/storage_text.h"

#include <fstream>
#include <iterator>

#include "storage/device_info.h"

namespace storage_reader {
namespace storage_text {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string();
    std::size_t begin = 0;
    std::size_t end = content.size();
    while (begin < end && isSpace(content[begin])) ++begin;
    while (end > begin && isSpace(content[end - 1])) --end;
    return content.substr(begin, end - begin);
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    if (items.empty()) return kUnavailable;
    std::string out = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace storage_text
}  // namespace storage_reader
