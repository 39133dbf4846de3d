/*
 * Reads a symbolic link's target without throwing and returns its last component, after dropping
 * trailing slashes; an unreadable link gives nothing.
 */
#include "hardware/sysfs_link.h"

#include <system_error>

namespace storage_reader {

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
