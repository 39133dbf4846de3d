// The block-device inventory end to end on the fixture tree: which devices are
// listed, their base and file-system keys, with lsblk and stat -f as
// independent oracles, and the poll cache's refresh rules under a fake clock.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/clock.h"
#include "fake_drive_transport.h"
#include "inventory_fixture.h"
#include "storage/smart_keys.h"
#include "storage/storage_info.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// The tests below expect an empty string for keys a device does not carry, and "unavailable" for
// keys it carries but could not read.
std::string value(const sr::DeviceInfo& d, const std::string& key) { return sr::getParameterValue(d, key); }

// Throws instead of returning a bad reference, so a missing device fails the test with its name.
const sr::DeviceInfo& byName(const std::vector<sr::DeviceInfo>& list, const std::string& name) {
    for (const auto& d : list)
        if (d.name == name) return d;
    throw std::runtime_error("no device " + name);
}

class Inventory : public ::testing::Test {
protected:
    // Resetting before and after keeps caches from other tests out. The reset leaves periods no
    // test uses, so the first `collect` always rebuilds.
    void SetUp() override { resetStorageCaches(); }
    void TearDown() override { resetStorageCaches(); }

    std::vector<sr::DeviceInfo> collect(const std::filesystem::path& root,
                                        const sr::StorageCollectorOptions& options = {}) {
        // Both scoped objects last only for this call, so every collection reads the given root
        // and asks the fake for drive data.
        rootfs::ScopedRoot scoped(root.string());
        sr::ScopedDriveTransport transport(fake);
        return sr::collectAllDeviceInfo(options);
    }

    // The tests move time forward only through `advanceMs`, and the refresh periods below are
    // measured against it.
    clockseam::FakeClock clock;
    FakeDriveTransport fake;
};

// Block size, total and available blocks of the file system holding a folder.
std::optional<std::array<std::uint64_t, 3>> statFs(const std::filesystem::path& dir) {
    // `%S`, `%b` and `%a` are the block size and the total and available block counts from GNU
    // stat.
    const auto out = commandOutput("stat -f -c '%S %b %a' '" + dir.string() + "'");
    if (!out) return std::nullopt;
    std::istringstream in(*out);
    std::array<std::uint64_t, 3> v{};
    // A short or non-numeric output gives `nullopt`, the same as a failed command.
    if (!(in >> v[0] >> v[1] >> v[2])) return std::nullopt;
    return v;
}

}  // namespace

TEST_F(Inventory, ListsPhysicalDisksSortedWithTheirClasses) {
    // Devices come back sorted by name. Partitions and the fixture's other entries are not listed.
    const auto devices = collect(fixtureTree());
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "vda"}));

    const std::pair<const char*, const char*> classes[] = {
        {"nvme0n1", "NVMe"}, {"sda", "SATA"}, {"sdb", "USB"}, {"vda", "VirtIO"}};
    for (const auto& [name, cls] : classes) {
        const auto& d = byName(devices, name);
        EXPECT_EQ(value(d, "device.interface"), cls) << name;
        EXPECT_EQ(d.id, std::string("/dev/") + name);
        EXPECT_EQ(value(d, "device.path"), d.id);
        EXPECT_EQ(value(d, "device.name"), name);
        EXPECT_TRUE(d.kind.empty());
    }

    const auto& sda = byName(devices, "sda");
    EXPECT_EQ(value(sda, "capacity.total_bytes"), std::to_string(1953525168ULL * 512));
    // 1953525168 × 512 = 1000204886016 bytes, and dividing by 2^30 gives 931.51.
    EXPECT_EQ(value(sda, "capacity.total_human"), "931.51 GiB");
    // Sorted as strings, so sda10 comes before sda2.
    EXPECT_EQ(value(sda, "device.partitions"), "sda1, sda10, sda2");
    EXPECT_EQ(value(sda, "device.partition_count"), "3");
    EXPECT_EQ(value(sda, "device.vendor"), "ATA");
    EXPECT_EQ(value(sda, "device.model"), "Example SATA SSD 1TB");
    EXPECT_EQ(value(sda, "device.firmware"), "3B6Q");
    EXPECT_EQ(value(sda, "device.serial"), "unavailable");
    EXPECT_EQ(value(sda, "device.rotational"), "0");
    EXPECT_EQ(value(sda, "device.storage_medium"), "solid_state");
    EXPECT_EQ(value(sda, "capacity.logical_block_size"), "512");
    EXPECT_EQ(value(sda, "capacity.physical_block_size"), "4096");
    EXPECT_EQ(value(sda, "device.stat.reads_completed"), "100");
    EXPECT_EQ(value(sda, "device.stat.weighted_io_time_ms"), "130");
    EXPECT_EQ(value(sda, "device.stat.flush_requests_time_ms"), "17");

    // 11 stat fields: the discard and flush keys are unavailable.
    const auto& sdb = byName(devices, "sdb");
    // sdb's stat file has only 11 fields. Field 10 is still read; only the discard and flush keys
    // are missing.
    EXPECT_EQ(value(sdb, "device.stat.weighted_io_time_ms"), "5");
    for (const char* k : {"discards_completed", "discards_merged", "discard_sectors", "discard_time_ms",
                          "flush_requests_completed", "flush_requests_time_ms"})
        EXPECT_EQ(value(sdb, std::string("device.stat.") + k), "unavailable") << k;
    EXPECT_EQ(value(sdb, "device.storage_medium"), "rotational");

    // NVMe: identity copied from sysfs, firmware has no "rev" file.
    const auto& nvme = byName(devices, "nvme0n1");
    EXPECT_EQ(value(nvme, "nvme.model_number"), "Example NVMe 2TB");
    EXPECT_EQ(value(nvme, "nvme.serial_number"), "S5H7NS0N123456");
    EXPECT_EQ(value(nvme, "device.firmware"), "unavailable");
    EXPECT_EQ(value(nvme, "nvme.firmware_revision"), "unavailable");
    EXPECT_EQ(value(nvme, "nvme.namespace_size_bytes"), std::to_string(3907029168ULL * 512));
    EXPECT_EQ(value(nvme, "device.partitions"), "nvme0n1p1, nvme0n1p2");
    // An empty string means NVMe devices do not carry the SMART key at all.
    EXPECT_EQ(value(nvme, "smart.overall_health"), "");

    // VirtIO: SMART keys present, all unavailable, no reader ran.
    const auto& vda = byName(devices, "vda");
    // The keys are present but never filled in. The check on `fake.opened` below shows /dev/vda
    // was never opened.
    for (const auto& key : sr::kSmartFields) EXPECT_EQ(value(vda, key), "unavailable") << key;
    EXPECT_EQ(value(vda, "nvme.model_number"), "");
    EXPECT_EQ(value(vda, "device.partitions"), "unavailable");
    EXPECT_EQ(value(vda, "device.partition_count"), "0");
    for (const auto& opened : fake.opened) EXPECT_NE(opened, "/dev/vda");
}

TEST_F(Inventory, LsblkAgreesOnNamesSizesAndPartitions) {
    if (!haveTool("lsblk")) GTEST_SKIP() << "lsblk not installed";
    // `-b` gives sizes in bytes and `-J` gives JSON. `--sysroot` makes lsblk read the fixture tree
    // instead of the host.
    const auto out = commandOutput("lsblk --sysroot '" + fixtureTree().string() + "' -b -J -o NAME,SIZE,TYPE");
    if (!out) GTEST_SKIP() << "lsblk cannot read a sysroot";
    const auto doc = nlohmann::json::parse(*out);
    const auto devices = collect(fixtureTree());

    std::map<std::string, const nlohmann::json*> oracle;
    for (const auto& b : doc.at("blockdevices"))
        if (sr::isPhysicalBlockDevice(b.at("name").get<std::string>())) oracle[b.at("name")] = &b;
    ASSERT_EQ(oracle.size(), devices.size());
    for (const auto& d : devices) {
        ASSERT_TRUE(oracle.count(d.name)) << d.name;
        const auto& b = *oracle[d.name];
        EXPECT_EQ(value(d, "capacity.total_bytes"), std::to_string(b.at("size").get<std::uint64_t>())) << d.name;
        std::vector<std::string> parts;
        if (b.contains("children"))
            for (const auto& c : b.at("children")) parts.push_back(c.at("name"));
        std::sort(parts.begin(), parts.end());
        std::string joined;
        for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
        // With no partitions the list is "unavailable" while the count is "0", as for vda in the
        // first test.
        EXPECT_EQ(value(d, "device.partitions"), parts.empty() ? "unavailable" : joined) << d.name;
        EXPECT_EQ(value(d, "device.partition_count"), std::to_string(parts.size())) << d.name;
    }
}

TEST_F(Inventory, FilesystemSumsCountEachSourceOnceAndMatchStatFs) {
    const auto devices = collect(fixtureTree());
    const auto& sda = byName(devices, "sda");
    // The bind mount is listed as a mount point, but the comment below shows it is not counted
    // again in the sums.
    EXPECT_EQ(value(sda, "filesystem.mount_points"), "/, /home, /mnt/bind");
    EXPECT_EQ(value(sda, "filesystem.types"), "ext4, xfs");
    const auto& sdb = byName(devices, "sdb");
    EXPECT_EQ(value(sdb, "filesystem.mount_points"), "/media/usb stick");
    const auto& nvme = byName(devices, "nvme0n1");
    EXPECT_EQ(value(nvme, "filesystem.mount_points"), "/boot, /gone");
    EXPECT_EQ(value(nvme, "filesystem.types"), "ext4, vfat");
    const auto& vda = byName(devices, "vda");
    for (const char* k : {"filesystem.mount_points", "filesystem.types", "filesystem.total_bytes",
                          "filesystem.used_bytes", "filesystem.available_bytes"})
        EXPECT_EQ(value(vda, k), "unavailable") << k;
    // vda's human-readable total is absent altogether, not "unavailable".
    EXPECT_EQ(value(vda, "filesystem.total_human"), "");

    if (!haveTool("stat")) GTEST_SKIP() << "stat not installed";
    const auto fs = statFs(fixtureTree());
    ASSERT_TRUE(fs);
    // Block size × block count gives bytes, for example 4096 × 1000 = 4096000.
    const std::uint64_t total = (*fs)[0] * (*fs)[1];
    const std::uint64_t avail = (*fs)[0] * (*fs)[2];
    // All fixture mount points live on one real file system: sda's two sources
    // add it twice (the bind mount of sda1 not again), sdb and nvme0n1 once
    // (/gone cannot be queried).
    const std::pair<const sr::DeviceInfo*, std::uint64_t> expectations[] = {{&sda, 2}, {&sdb, 1}, {&nvme, 1}};
    for (const auto& [d, times] : expectations) {
        EXPECT_EQ(value(*d, "filesystem.total_bytes"), std::to_string(total * times)) << d->name;
        const double a = std::stod(value(*d, "filesystem.available_bytes"));
        const double u = std::stod(value(*d, "filesystem.used_bytes"));
        // The wide margin allows for other processes writing to the host file system between the
        // two queries.
        EXPECT_NEAR(a, double(avail * times), 256.0 * 1024 * 1024) << d->name;  // others write meanwhile
        // Within 1 byte: used and available come from the same query and together add up to its
        // total.
        EXPECT_NEAR(a + u, double(total * times), 1.0) << d->name;
    }
}

TEST_F(Inventory, UnqueryableOnlyMountGivesUnavailableSizes) {
    const auto root = scratchTree("unqueryable");
    // Replaces the scratch mount table with a single mount whose target folder does not exist.
    std::ofstream(root / "proc/self/mounts") << "/dev/sdb1 /nowhere vfat rw 0 0\n";
    const auto devices = collect(root);
    const auto& sdb = byName(devices, "sdb");
    EXPECT_EQ(value(sdb, "filesystem.mount_points"), "/nowhere");
    EXPECT_EQ(value(sdb, "filesystem.types"), "vfat");
    for (const char* k : {"filesystem.total_bytes", "filesystem.used_bytes", "filesystem.available_bytes",
                          "filesystem.total_human", "filesystem.used_human", "filesystem.available_human"})
        EXPECT_EQ(value(sdb, k), "unavailable") << k;
}

TEST_F(Inventory, RefreshPeriodsAndRebuildRules) {
    const auto root = scratchTree("periods");
    // `fake.drives[...]` creates the entry, and `sdb` then receives a copy of sda's whole reply
    // set. nvme0n1 answers only the health log, so its identify commands fail.
    auto& sda = fake.drives["/dev/sda"];
    sda.smart[0xD0] = goodWith(smartDataPage({{9, 0x32, 100, 100, 10}}));
    sda.smart[0xD1] = goodWith(smartThresholdPage({}));
    sda.smart[0xDA] = checkConditionWith(ataStatusSense(0x4F, 0xC2));
    fake.drives["/dev/sdb"] = sda;
    fake.drives["/dev/nvme0n1"].nvme[kHealthLogKey] = Bytes(512, 0);

    // First call rebuilds and runs every health reader once.
    auto first = collect(root);
    // 2 because sda and sdb each hold a D0 reply.
    EXPECT_EQ(fake.scsiCount(0xD0), 2u);  // sda and sdb
    EXPECT_EQ(fake.adminCount(0x02), 1u);
    EXPECT_EQ(value(byName(first, "sda"), "smart.power_on_hours"), "10");
    EXPECT_EQ(value(byName(first, "nvme0n1"), "filesystem.total_bytes").empty(), false);

    // 5 s later nothing is read; the records are the same.
    std::filesystem::create_directories(root / "gone");  // nvme0n1p2's mount point appears
    clock.advanceMs(5000);
    auto second = collect(root);
    EXPECT_EQ(fake.scsiCount(0xD0), 2u);
    EXPECT_EQ(fake.adminCount(0x02), 1u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_EQ(first[i].parameters.size(), second[i].parameters.size());
        // Every key of the first pass comes back with the same value.
        for (const auto& [k, p] : first[i].parameters) EXPECT_EQ(value(second[i], k), p.value) << k;
    }

    // 10 s: only the file-system keys; /gone now adds to nvme0n1's total.
    clock.advanceMs(5000);
    auto third = collect(root);
    EXPECT_EQ(fake.scsiCount(0xD0), 2u);
    EXPECT_EQ(fake.adminCount(0x02), 1u);
    // /gone sits on the same real file system as /boot, so adding it doubles the total.
    EXPECT_EQ(std::stoull(value(byName(third, "nvme0n1"), "filesystem.total_bytes")),
              2 * std::stoull(value(byName(first, "nvme0n1"), "filesystem.total_bytes")));

    // A removed disk stays listed until the rebuild at 30 s.
    std::filesystem::remove(root / "sys/block/sdb");
    // The clock reaches 10000 + 19999 = 29999 ms, one millisecond short of the rebuild.
    clock.advanceMs(19999);
    EXPECT_EQ(collect(root).size(), 4u);
    EXPECT_EQ(fake.adminCount(0x02), 1u);
    // At 30000 ms the rebuild runs and drops sdb, leaving 3 devices.
    clock.advanceMs(1);
    const auto rebuilt = collect(root);
    EXPECT_EQ(rebuilt.size(), 3u);
    // Still 2: sda's 120 s SMART period has not come round even though the device list was
    // rebuilt.
    EXPECT_EQ(fake.scsiCount(0xD0), 2u);   // the same drive keeps its SMART period (120 s) over a rebuild
    EXPECT_EQ(value(byName(rebuilt, "sda"), "smart.power_on_hours"), "10") << "and its last values";
    EXPECT_EQ(fake.adminCount(0x02), 2u);  // NVMe's 30 s period has come round

    // Any changed period rebuilds at once.
    clock.advanceMs(1000);
    sr::StorageCollectorOptions changed;
    changed.nvmeRefreshMs = 30001;
    collect(root, changed);
    EXPECT_EQ(fake.scsiCount(0xD0), 3u);
    EXPECT_EQ(fake.adminCount(0x02), 3u);
}

TEST_F(Inventory, HealthPeriodsBetweenRebuilds) {
    auto& sda = fake.drives["/dev/sda"];
    sda.smart[0xD0] = goodWith(smartDataPage({{9, 0x32, 100, 100, 10}}));
    sda.smart[0xD1] = goodWith(smartThresholdPage({{9, 1}}));
    fake.drives["/dev/nvme0n1"].nvme[kHealthLogKey] = Bytes(512, 0);
    sr::StorageCollectorOptions slowRebuild;
    // A mount-table period of 10,000,000 ms keeps any rebuild from happening within this 240 s
    // loop.
    slowRebuild.mountTableRefreshMs = 10'000'000;
    collect(fixtureTree(), slowRebuild);
    // 48 steps of 5 s take the clock from 0 to 240 s.
    for (int second = 5; second <= 240; second += 5) {
        clock.advanceMs(5000);
        collect(fixtureTree(), slowRebuild);
    }
    // 0, 120, 240 s for SMART (sda; sdb has no drive behind it); NVMe every 30 s.
    EXPECT_EQ(fake.scsiCount(0xD0), 3u);
    EXPECT_EQ(fake.scsiCount(0xD1), 1u);  // thresholds known: not asked again within 30 minutes
    // Reads at 0, 30, 60 and so on up to 240 s make 9.
    EXPECT_EQ(fake.adminCount(0x02), 9u);
}

TEST_F(Inventory, HealthCacheOfAVanishedDiskIsDropped) {
    const auto root = scratchTree("vanish");
    auto& sda = fake.drives["/dev/sda"];
    sda.smart[0xD0] = goodWith(smartDataPage({{9, 0x32, 100, 100, 10}}));
    sda.smart[0xD1] = goodWith(smartThresholdPage({{9, 1}}));
    collect(root);
    EXPECT_EQ(fake.scsiCount(0xD1), 1u);
    // The link target is saved so the same disk can be put back later.
    const auto link = std::filesystem::read_symlink(root / "sys/block/sda");
    std::filesystem::remove(root / "sys/block/sda");
    // At 30 s the rebuild runs without sda, which drops its cache. At 60 s sda is back and must
    // ask for thresholds again.
    clock.advanceMs(30000);
    collect(root);
    std::filesystem::create_directory_symlink(link, root / "sys/block/sda");
    clock.advanceMs(30000);
    collect(root);
    EXPECT_EQ(fake.scsiCount(0xD1), 2u);  // a re-plugged disk reads its thresholds afresh
}

TEST_F(Inventory, DiskThatVanishesDuringTheRescanIsLeftOut) {
    // A /sys/block link whose device folder is already gone: what a rescan
    // sees when a disk is pulled between the listing and the reading.
    const auto root = scratchTree("vanishing");
    // The link points into a folder that was never created, so it dangles.
    std::filesystem::create_directory_symlink("../devices/pci0000:00/0000:00:14.0/usb3/gone/block/sdc",
                                              root / "sys/block/sdc");
    std::vector<sr::DeviceInfo> devices;
    // A dangling link must be skipped, not make the whole collection throw.
    ASSERT_NO_THROW(devices = collect(root));
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1", "sda", "sdb", "vda"}));

    // When a disk shows up under that name later, it is classified from its
    // own bus path, not from the empty folder seen during the race.
    const auto bus = root / "sys/devices/pci0000:00/0000:00:14.0/usb3/gone";
    std::filesystem::create_directories(bus / "block/sdc");
    // 16 sectors × 512 = 8192, the total checked below.
    std::ofstream(bus / "block/sdc/size") << "16\n";
    std::filesystem::create_directory_symlink("../..", bus / "block/sdc/device");
    // 30 s reaches the next rebuild, which lists the new disk.
    clock.advanceMs(30000);
    const auto later = collect(root);
    ASSERT_EQ(later.size(), 5u);
    EXPECT_EQ(value(byName(later, "sdc"), "device.interface"), "USB");
    EXPECT_EQ(value(byName(later, "sdc"), "capacity.total_bytes"), "8192");
}

TEST_F(Inventory, MissingSysBlockThrowsAndNoDisksPrintsNotFound) {
    const auto root = std::filesystem::path(TALVORO_BINARY_DIR) / "storage-no-sys";
    std::filesystem::create_directories(root);
    // Without `sys/block` the collection throws instead of returning an empty list.
    EXPECT_THROW(collect(root), std::filesystem::filesystem_error);

    std::ostringstream none;
    sr::printAllParameters({}, none);
    EXPECT_EQ(none.str(), "Physical storage devices not found.\n");

    sr::DeviceInfo a, b;
    a.id = "/dev/sda";
    a.setParameter("k2", "v2");
    a.setParameter("k1", "v1");
    b.id = "/dev/sdb";
    b.setParameter("x", "y");
    std::ostringstream out;
    sr::printAllParameters({a, b}, out);
    // Keys are printed sorted (k1 before k2, despite being set in the other order), with a blank
    // line between devices and none after the last.
    EXPECT_EQ(out.str(), "=== /dev/sda ===\nk1: v1\nk2: v2\n\n=== /dev/sdb ===\nx: y\n");
}

TEST(InventoryLive, ListsTheVirtioDiskOfThisMachine) {
    // Runs only on a host that really has a VirtIO disk named vda.
    if (!std::filesystem::exists("/sys/block/vda")) GTEST_SKIP() << "no /sys/block/vda here";
    resetStorageCaches();
    // Points the root at the real file system, so the real `/sys` is read.
    rootfs::ScopedRoot realRoot("/");
    const auto devices = sr::collectAllDeviceInfo({});
    const sr::DeviceInfo* vda = nullptr;
    for (const auto& d : devices)
        if (d.name == "vda") vda = &d;
    ASSERT_NE(vda, nullptr);
    std::ifstream sizeFile("/sys/block/vda/size");
    std::uint64_t sectors = 0;
    sizeFile >> sectors;
    EXPECT_EQ(value(*vda, "device.interface"), "VirtIO");
    // The real size file also counts 512-byte units.
    EXPECT_EQ(value(*vda, "capacity.total_bytes"), std::to_string(sectors * 512));
    for (const auto& key : sr::kSmartFields) EXPECT_EQ(value(*vda, key), "unavailable") << key;
    // Clears caches filled from the real host, so they cannot leak into other tests.
    resetStorageCaches();
}
