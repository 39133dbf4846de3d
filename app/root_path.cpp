/*
 * Keeps one process-wide root folder behind a reader-writer lock and maps paths to and from it.
 * setRoot normalises the text and stores it under an exclusive lock, while root, hostPath and
 * systemPath read it under shared locks. The stored empty string stands for the real root.
 * ScopedRoot captures the current root before setting a new one and puts it back on destruction.
 */
#include "app/root_path.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace rootfs {
namespace {

std::shared_mutex& rootMutex() {
    static std::shared_mutex m;
    return m;
}

std::string& rootValue() {
    static std::string value;  // empty: real root
    return value;
}

}  // namespace

void setRoot(const std::string& root) {
    std::string v = root;
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    if (v == "/") v.clear();
    std::unique_lock<std::shared_mutex> lock(rootMutex());
    rootValue() = v;
}

std::string root() {
    std::shared_lock<std::shared_mutex> lock(rootMutex());
    return rootValue().empty() ? std::string("/") : rootValue();
}

std::string hostPath(std::string_view absolutePath) {
    std::shared_lock<std::shared_mutex> lock(rootMutex());
    const std::string& r = rootValue();
    if (r.empty() || absolutePath.empty() || absolutePath.front() != '/') return std::string(absolutePath);
    std::string out;
    out.reserve(r.size() + absolutePath.size());
    out.append(r);
    out.append(absolutePath);
    return out;
}

std::string systemPath(const std::string& resolvedHostPath) {
    const std::string configured = root();
    if (configured == "/") return resolvedHostPath;
    std::error_code ec;
    std::string prefix = std::filesystem::canonical(configured, ec).string();
    if (ec) prefix = configured;
    if (resolvedHostPath.compare(0, prefix.size(), prefix) != 0) return resolvedHostPath;
    if (resolvedHostPath.size() == prefix.size()) return "/";
    // A shared prefix alone does not count: with root "/tmp/fx", "/tmp/fxa/sys" has 'a' after the
    // prefix and is returned unchanged.
    if (resolvedHostPath[prefix.size()] != '/') return resolvedHostPath;
    return resolvedHostPath.substr(prefix.size());
}

ScopedRoot::ScopedRoot(const std::string& root) : previous_(rootfs::root()) { setRoot(root); }
ScopedRoot::~ScopedRoot() { setRoot(previous_); }

}  // namespace rootfs
