#pragma once
// Root-folder seam: every absolute system path the program reads (/proc, /sys,
// /dev, /etc/os-release, /run, the pci.ids folders) is mapped through hostPath(),
// so that tests and diagnostic tools can point the collectors at a fixture tree.
// The root is "/" unless code sets another; there is no environment variable.
#include <string>
#include <string_view>

namespace rootfs {

// Sets the root folder. An empty text or "/" means the real system root.
void setRoot(const std::string& root);

// The configured root folder, "/" by default (never ends in "/" unless it is "/").
std::string root();

// Maps an absolute system path to its place under the root: "/proc/stat" with
// root "/tmp/fx" gives "/tmp/fx/proc/stat". With the default root the path is
// returned unchanged. A relative path is returned unchanged.
std::string hostPath(std::string_view absolutePath);

// Sets a root for the life of a scope (tests), restoring the previous one after.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& root);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

private:
    std::string previous_;
};

}  // namespace rootfs
