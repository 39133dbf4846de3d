#include "app/root_path.h"

#include <gtest/gtest.h>

TEST(RootPath, MapsAbsolutePathsUnderTheConfiguredRoot) {
    struct Case {
        std::string root, path, expected;
    };
    const Case cases[] = {
        {"/", "/proc/stat", "/proc/stat"},
        {"", "/sys/block", "/sys/block"},
        {"/tmp/fx", "/proc/stat", "/tmp/fx/proc/stat"},
        {"/tmp/fx/", "/sys/class/hwmon", "/tmp/fx/sys/class/hwmon"},
        {"/tmp/fx", "relative/path", "relative/path"},
    };
    for (const auto& c : cases) {
        rootfs::ScopedRoot scoped(c.root);
        EXPECT_EQ(rootfs::hostPath(c.path), c.expected) << "root " << c.root;
    }
    EXPECT_EQ(rootfs::root(), "/");
}
