/*
 * Builds the start-up system description. The overload without arguments opens the host's
 * os-release and asks uname, then hands both to the parsing overload, which scans lines for
 * PRETTY_NAME.
 */
#include "app/os_description.h"

#include <sys/utsname.h>

#include <fstream>

#include "app/root_path.h"

std::string describeOperatingSystem(std::istream* osRelease, const std::string& kernelRelease) {
    if (osRelease == nullptr) return "Linux";
    static const std::string key = "PRETTY_NAME=";
    std::string line;
    while (std::getline(*osRelease, line)) {
        // Removing a trailing CR lets CRLF files match and leaves a closing quote last.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // For example, PRETTY_NAME="Debian" yields Debian.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return "Linux " + kernelRelease + " " + value;
    }
    return "Linux";
}

std::string describeOperatingSystem() {
    std::ifstream file(rootfs::hostPath("/etc/os-release"));
    if (!file.is_open()) return describeOperatingSystem(nullptr, std::string());
    struct utsname names {};
    const std::string release = uname(&names) == 0 ? std::string(names.release) : std::string();
    return describeOperatingSystem(&file, release);
}
