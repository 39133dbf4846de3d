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

// The inverse of hostPath for a resolved (canonical) path under the root: the
// path as the system sees it, the root's own folder removed ("/tmp/fx/sys/x"
// gives "/sys/x"), so that rules looking for "/pci" or "/usb" in a resolved
// link never see the folder a fixture tree lives in. A path outside the root,
// or any path with the default root, is returned unchanged.
std::string systemPath(const std::string& resolvedHostPath);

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
