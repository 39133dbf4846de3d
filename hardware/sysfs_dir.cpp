/*
 * Filesystem calls in their error-code forms, each turning a failure into an absent or empty
 * result instead of an exception.
 */
#include "hardware/sysfs_dir.h"

#include <system_error>

namespace storage_reader {

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

std::vector<std::string> listDirectory(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    const std::filesystem::directory_iterator end;
    // Stops at the first error, so a folder that vanishes while being listed yields the names read
    // so far.
    while (!ec && it != end) {
        names.push_back(it->path().filename().string());
        it.increment(ec);
    }
    return names;
}

std::optional<std::string> linkTargetName(const std::filesystem::path& link) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
    if (ec) return std::nullopt;
    std::string text = target.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace storage_reader
