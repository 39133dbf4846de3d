/*
 * Tests rootfs path mapping. hostPath puts absolute paths under the configured root, and
 * systemPath strips the canonical root back off. ScopedRoot sets the root for one scope and
 * restores it afterwards.
 */
#include "app/root_path.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    // Each ScopedRoot has been destroyed by now, so the root is back at "/".
    EXPECT_EQ(rootfs::root(), "/");
}

TEST(RootPath, SystemPathRemovesTheCanonicalRootAtAPathBoundary) {
    const std::string fixture = ::testing::TempDir() + "rootpath-fixture";
    std::filesystem::create_directories(fixture + "/sys/devices");
    const std::string canonical = std::filesystem::canonical(fixture).string();
    {
        rootfs::ScopedRoot scoped(fixture);
        EXPECT_EQ(rootfs::systemPath(canonical + "/sys/devices/pci0000:00"), "/sys/devices/pci0000:00");
        EXPECT_EQ(rootfs::systemPath(canonical), "/");
        // The canonical root is a string prefix here but does not end at a '/' boundary, so the
        // path stays unchanged.
        EXPECT_EQ(rootfs::systemPath(canonical + "other/sys"), canonical + "other/sys");
        EXPECT_EQ(rootfs::systemPath("/elsewhere/usb1"), "/elsewhere/usb1");
    }
    // Outside the scope the fixture is no longer the root, so nothing is stripped.
    EXPECT_EQ(rootfs::systemPath(canonical + "/sys"), canonical + "/sys");
    std::filesystem::remove_all(fixture);
}
