// Text rules of the storage module: mount-field escapes, mount source to disk,
// device filter, joins, file reads, the byte formatter and the hex formatters.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/root_path.h"
#include "storage/filesystem_params.h"
#include "storage/hex_text.h"
#include "storage/mount_table.h"
#include "storage/storage_info.h"
#include "hardware/collector_text.h"
#include "storage/storage_text.h"

namespace sr = storage_reader;

TEST(MountTableText, UnescapeUndoesOnlyThreeDigitOctalEscapes) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"/media/usb\\040stick", "/media/usb stick"},
        {"/a\\0401", "/a 1"},            // three digits, then a plain digit
        {"/a\\x41", "/a\\x41"},          // letter after the backslash
        {"/a\\04", "/a\\04"},            // field ends after two digits
        {"/a\\0", "/a\\0"},
        {"\\", "\\"},
        {"/a\\134b", "/a\\b"},           // escaped backslash
        {"\\777", std::string(1, static_cast<char>(0xFF))},  // 511 taken modulo 256
        {"", ""},
    };
    // Each case runs on its own. A backslash is decoded only when exactly three octal digits
    // follow it inside the field, so "\\0401" turns "\\040" into a space and keeps the trailing
    // "1".
    for (const auto& c : cases) EXPECT_EQ(sr::unescapeMountField(c.in), c.out) << c.in;
}

TEST(MountTableText, SourceMapsToTheDiskItLivesOn) {
    const struct {
        const char* source;
        const char* base;
    } cases[] = {
        {"/dev/sda1", "sda"},          {"/dev/sda2", "sda"},         {"/dev/sdb", "sdb"},
        {"/dev/vda3", "vda"},          {"/dev/nvme0n1p3", "nvme0n1"}, {"/dev/nvme0n1", "nvme0n1"},
        {"/dev/mmcblk0p1", "mmcblk0"}, {"/dev/mmcblk0", "mmcblk0"},  {"/dev/mapper/root", "mapper/root"},
        {"tmpfs", ""},                 {"proc", ""},                 {"/dev/", ""},
        {"/dev/123", ""},
    };
    // Partition suffixes are dropped to reach the whole disk. For sd and vd names a trailing digit
    // run goes; for nvme and mmcblk names, whose disk name already ends in a digit, only a "pN"
    // part goes. Mapper paths keep everything after "/dev/", and a source outside /dev/ or with no
    // name letters gives an empty string.
    for (const auto& c : cases) EXPECT_EQ(sr::mountBaseDeviceName(c.source), c.base) << c.source;
}

TEST(MountTableText, ReadsFieldsSkipsShortLinesAndMissingTableGivesNothing) {
    const std::filesystem::path root = std::filesystem::path(TALVORO_BINARY_DIR) / "storage-mounts-fixture";
    // Removing the fixture first makes each run start with no mounts file in the tree.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "proc/self");
    {
        // Within this scope the fixture's proc/self holds no mounts file, and readMountTable must
        // return an empty list rather than fail.
        rootfs::ScopedRoot scoped(root.string());
        EXPECT_TRUE(sr::readMountTable().empty());
    }
    // The three lines are a normal entry, a line with only three fields, and a last line with no
    // trailing newline whose mount point carries a \040 escape.
    std::ofstream(root / "proc/self/mounts") << "/dev/sda1 / ext4 rw 0 0\nonly three fields\n"
                                                "/dev/sdb1 /media/a\\040b vfat rw,nosuid 0 0";
    rootfs::ScopedRoot scoped(root.string());
    const auto mounts = sr::readMountTable();
    // 2 is the two six-field lines; the three-field line is dropped without ending the read.
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].device, "/dev/sda1");
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[1].mountPoint, "/media/a b");
    EXPECT_EQ(mounts[1].fsType, "vfat");
}

TEST(StorageText, DeviceFilterSkipsVirtualDevices) {
    for (const char* name : {"loop0", "ram0", "dm-0", "md0", "md127", "zram0", "sr0"})
        EXPECT_FALSE(sr::isPhysicalBlockDevice(name)) << name;
    // A bare "dm" counts as physical, so the filter matches device-mapper names of the form "dm-N"
    // and not every name starting with "dm".
    for (const char* name : {"sda", "nvme0n1", "mmcblk0", "vda", "xvda", "hda", "dm"})
        EXPECT_TRUE(sr::isPhysicalBlockDevice(name)) << name;
}

TEST(StorageText, JoinAndReadTextFile) {
    // An empty list joins to "unavailable", not to an empty string.
    EXPECT_EQ(sr::join({}, ", "), "unavailable");
    EXPECT_EQ(sr::join({"a"}, ", "), "a");
    EXPECT_EQ(sr::join({"a", "b", "c"}, ", "), "a, b, c");

    const std::filesystem::path file = std::filesystem::path(TALVORO_BINARY_DIR) / "storage-text-file";
    // readTextFile trims leading and trailing whitespace, including tabs, \r and \n, but keeps the
    // double space inside the text.
    std::ofstream(file) << " \t ATA  x \n\r\n";
    EXPECT_EQ(sr::storage_text::readTextFile(file), "ATA  x");
    std::ofstream(file) << "\n";
    EXPECT_EQ(sr::storage_text::readTextFile(file), "");
    // A missing file reads as an empty string, the same as a blank one, so callers cannot tell the
    // two apart.
    EXPECT_EQ(sr::storage_text::readTextFile(file.string() + ".missing"), "");
}

TEST(StorageText, HumanReadableBytes) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1024.00 KiB"},
        {1048576, "1.00 MiB"},
        {1000000000000ULL, "931.32 GiB"},
        {1000204886016ULL, "931.51 GiB"},
        {UINT64_MAX, "16384.00 PiB"},
    };
    // Each unit step divides by 1024 and prints two decimals, and values under 1024 stay in whole
    // bytes. 1048575 is below 1024*1024, so it stays in KiB, and 1023.999 rounds to "1024.00".
    // UINT64_MAX is just under 2^64 = 2^14 * 2^50, so it shows as 16384.00 PiB.
    for (const auto& c : cases) EXPECT_EQ(sr::humanReadableBytes(c.bytes), c.text) << c.bytes;
}

TEST(StorageText, HexFormattersAndAsciiFields) {
    // toHex prints uppercase digits with no padding, so zero becomes "0x0". formatHex16 always
    // pads to four digits.
    EXPECT_EQ(sr::toHex(0), "0x0");
    EXPECT_EQ(sr::toHex(0x1F), "0x1F");
    EXPECT_EQ(sr::toHex(0x32), "0x32");
    EXPECT_EQ(sr::formatHex16(0x144D), "0x144D");
    EXPECT_EQ(sr::formatHex16(0x1), "0x0001");

    const unsigned char padded[] = {'E', 'x', ' ', 'S', ' ', ' ', ' '};
    // asciiField trims only trailing spaces; leading and inner spaces stay, and an all-space field
    // becomes empty.
    EXPECT_EQ(sr::asciiField(padded, sizeof padded), "Ex S");
    const unsigned char leading[] = {' ', 'A', ' '};
    EXPECT_EQ(sr::asciiField(leading, sizeof leading), " A");
    const unsigned char blanks[] = {' ', ' '};
    EXPECT_EQ(sr::asciiField(blanks, sizeof blanks), "");
    const unsigned char zeros[] = {'A', 0, ' '};
    EXPECT_EQ(sr::asciiField(zeros, sizeof zeros), std::string("A\0", 2));  // zero bytes are kept
}
