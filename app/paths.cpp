// The program's folders, all found beside the real location of its executable.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/utilities.h"

namespace Utilities {
namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& overridePath() {
    static std::optional<std::string> value;
    return value;
}

// The link's own target, with the kernel's " (deleted)" mark removed, for when
// the executable file was replaced or removed after the start.
std::string unresolvedSelf() {
    char buffer[4096];
    // The program's own path: always the real /proc, never the root seam.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string target(buffer, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

}  // namespace

std::string AppPath() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (overridePath()) return *overridePath();
    }
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) return resolved.string();
    std::string fallback = unresolvedSelf();
    if (!fallback.empty()) return fallback;
    // Without /proc the working directory stands in for the executable's folder.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) return (cwd / "talvoro").string();
    return "./talvoro";
}

std::string AppDir() {
    std::string path = AppPath();
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return path.substr(0, slash);
}

std::string ResDir() { return AppDir() + "/../cache/"; }

ScopedAppPath::ScopedAppPath(const std::string& executablePath) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    hadPrevious_ = overridePath().has_value();
    if (hadPrevious_) previous_ = *overridePath();
    overridePath() = executablePath;
}

ScopedAppPath::~ScopedAppPath() {
    std::lock_guard<std::mutex> lock(overrideMutex());
    if (hadPrevious_) {
        overridePath() = previous_;
    } else {
        overridePath().reset();
    }
}

}  // namespace Utilities
