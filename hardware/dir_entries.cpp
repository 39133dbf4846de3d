#include "hardware/dir_entries.h"

namespace storage_reader {

std::vector<DirEntry> listDirectory(const std::filesystem::path& dir) {
    std::vector<DirEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return entries;
    const std::filesystem::directory_iterator end;
    while (it != end) {
        const std::filesystem::path& p = it->path();
        entries.push_back(DirEntry{p.filename().string(), p});
        it.increment(ec);
        if (ec) break;
    }
    return entries;
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace storage_reader
