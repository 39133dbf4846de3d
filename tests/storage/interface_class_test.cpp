// Interface classification from the device name and its bus path, and the
// base keys read from a device folder.
#include <gtest/gtest.h>

#include <fstream>

#include "inventory_fixture.h"
#include "storage/base_params.h"
#include "storage/interface_class.h"

namespace sr = storage_reader;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so nested files such as `queue/logical_block_size` can be
// written. The text is written as given, with no newline added.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// root/sys/block/<name> -> ../devices/<busPath>/block/<name>, device -> bus folder.
fs::path makeDisk(const fs::path& root, const std::string& name, const std::string& busPath) {
    const fs::path bus = root / "sys/devices" / busPath;
    const fs::path dir = bus / "block" / name;
    fs::create_directories(dir);
    fs::create_directories(root / "sys/block");
    // The link is made relative to `root/sys/block`, for example sda pointing to
    // `../devices/<bus>/block/sda`, so it resolves inside the scratch root.
    fs::create_directory_symlink(fs::relative(dir, root / "sys/block"), root / "sys/block" / name);
    // From `block/<name>`, "../.." reaches the bus folder. An empty `busPath` leaves the disk with
    // no device link.
    if (!busPath.empty()) fs::create_directory_symlink("../..", dir / "device");
    return root / "sys/block" / name;
}

}  // namespace

TEST(InterfaceClass, RulesInOrderRelativeToTheRoot) {
    // The root folder itself holds "/usb": it must not take part in the rules.
    const fs::path root = fs::path(TALVORO_BINARY_DIR) / "storage-class/usbroot";
    // Removes the parent folder, so disks left over from an earlier run cannot add links or
    // folders.
    fs::remove_all(root.parent_path());
    const struct {
        const char* name;
        const char* bus;
        const char* cls;
    } cases[] = {
        {"sda", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/ata7/target6:0:0/6:0:0:0", "USB"},
        {"sdb", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "SATA"},
        {"sdc", "pci0000:00/0000:00:1c.0/host2/sas_host2/port-2:0/target2:0:0/2:0:0:0", "SAS"},
        {"sdd", "pci0000:00/0000:00:05.0/virtio3/host4/target4:0:0/4:0:0:0", "VirtIO"},
        {"sde", "platform/host9/target9:0:0/9:0:0:0", "SCSI/SATA"},
        {"sdf", "", "SCSI/SATA"},   // no device link
        {"vda", "", "VirtIO"},
        {"mmcblk0", "platform/usb-ish/mmc0/mmc0:0001", "MMC"},
        {"nvme0n1", "pci0000:00/0000:00:14.0/usb1/nvme0", "NVMe"},
        {"xvda", "", "unknown"},
    };
    // Classification is memoised by name, so the cache must start empty for each name to be
    // classified from its own path.
    sr::clearInterfaceCacheForTesting();
    rootfs::ScopedRoot scoped(root.string());
    for (const auto& c : cases) {
        const fs::path sys = makeDisk(root, c.name, c.bus);
        // The name is streamed into the message, so a failure shows which case went wrong.
        EXPECT_EQ(sr::classifyInterface(c.name, sys), c.cls) << c.name;
    }
    // Memoised by name: a later device under the same name keeps the class.
    EXPECT_EQ(sr::classifyInterface("sdb", root / "sys/block/sda"), "SATA");
    // Clears the cache again, so names classified here do not carry over into later tests.
    sr::clearInterfaceCacheForTesting();
}

TEST(BaseParameters, MissingAndOddFiles) {
    const fs::path root = fs::path(TALVORO_BINARY_DIR) / "storage-base";
    fs::remove_all(root);
    sr::clearInterfaceCacheForTesting();
    rootfs::ScopedRoot scoped(root.string());

    const fs::path small = makeDisk(root, "sdx", "");
    // The size file counts 512-byte units whatever the logical block size: 8 × 512 = 4096. Using
    // the 4096-byte block would have given 32768.
    write(small / "size", "8\n");
    write(small / "queue/logical_block_size", "4096");
    // An unexpected value such as "2" is passed through as text, while `device.storage_medium`
    // becomes "unavailable".
    write(small / "queue/rotational", "2");
    write(small / "device/vendor", "ATA     \n");
    // With 15 stat fields, `discard_time_ms` is the last one read. The flush keys need fields
    // beyond these, so they are "unavailable".
    write(small / "stat", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    sr::DeviceInfo d;
    d.name = "sdx";
    d.id = "/dev/sdx";
    sr::addBaseParameters(d, small);
    EXPECT_EQ(sr::getParameterValue(d, "capacity.total_bytes"), "4096");
    EXPECT_EQ(sr::getParameterValue(d, "capacity.total_human"), "4.00 KiB");
    EXPECT_EQ(sr::getParameterValue(d, "device.rotational"), "2");
    EXPECT_EQ(sr::getParameterValue(d, "device.storage_medium"), "unavailable");
    EXPECT_EQ(sr::getParameterValue(d, "device.vendor"), "ATA");
    EXPECT_EQ(sr::getParameterValue(d, "device.stat.discard_time_ms"), "15");
    EXPECT_EQ(sr::getParameterValue(d, "device.stat.flush_requests_completed"), "unavailable");
    EXPECT_EQ(sr::getParameterValue(d, "capacity.physical_block_size"), "unavailable");

    // Covers zero, empty, not a number, too large for 64 bits, and 2^55, which is itself valid but
    // whose byte count 2^55 × 512 = 2^64 overflows.
    for (const char* size : {"0", "", "abc", "99999999999999999999999", "36028797018963968"}) {
        write(small / "size", size);
        sr::DeviceInfo e;
        e.name = "sdx";
        sr::addBaseParameters(e, small);
        EXPECT_EQ(sr::getParameterValue(e, "capacity.total_bytes"), "unavailable") << size;
        EXPECT_EQ(sr::getParameterValue(e, "capacity.total_human"), "unavailable") << size;
        // The stat file is still read on each pass, so a bad size spoils only the capacity keys.
        EXPECT_EQ(sr::getParameterValue(e, "device.stat.reads_completed"), "1");
    }
    fs::remove(small / "stat");
    fs::remove(small / "size");
    fs::remove(small / "queue/rotational");
    sr::DeviceInfo f;
    f.name = "sdx";
    sr::addBaseParameters(f, small);
    EXPECT_EQ(sr::getParameterValue(f, "capacity.total_bytes"), "unavailable");
    EXPECT_EQ(sr::getParameterValue(f, "device.rotational"), "unavailable");
    EXPECT_EQ(sr::getParameterValue(f, "device.stat.reads_completed"), "unavailable");
    // Removing files does not drop keys: the count matches a fully read disk, with missing values
    // set to "unavailable".
    EXPECT_EQ(f.parameters.size(), 15u + 17u);

    // A folder that cannot be listed still gives every key: its disk is listed,
    // with "unavailable" for what could not be read.
    sr::DeviceInfo g;
    g.name = "sdy";
    // `sdy` was never created, yet the full key set still comes back.
    sr::addBaseParameters(g, root / "sys/block/sdy");
    EXPECT_EQ(g.parameters.size(), 15u + 17u);
    EXPECT_EQ(sr::getParameterValue(g, "device.partitions"), "unavailable");
    EXPECT_EQ(sr::getParameterValue(g, "device.partition_count"), "unavailable");
    sr::clearInterfaceCacheForTesting();
}
