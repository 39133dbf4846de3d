#include "storage/storage_text.h"

#include <fstream>
#include <iterator>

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

}  // namespace storage_text
}  // namespace storage_reader
