/*
 * Checks the PCI name lookup: a pci.ids-style list is loaded into a map from vendor id to an entry
 * holding a name and compact device names. Vendor text is resolved through a built-in table first,
 * then that list, and is otherwise echoed back. The list is also searched for under the
 * substituted root. Loading is fed well-formed, malformed, repeated and non-file input, and the
 * names are compared with those lspci prints for the same list.
 */
#include "hardware/pci_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>

#include "app/root_path.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::TempTree;

namespace {

// The fixture folder comes from a build-time macro, so the checked-in lists are found wherever the
// build tree lives.
const std::string kPciDir = std::string(TALVORO_FIXTURES_DIR) + "/hardware/pci";

// Copies the compact device names into an ordered std::map so comparisons see only id-to-name
// pairs; emplace keeps the first name of any repeated id.
std::map<std::uint16_t, std::string> asMap(const PciDeviceNames& devices) {
    std::map<std::uint16_t, std::string> out;
    for (const auto& [id, name] : devices) out.emplace(id, name);
    return out;
}

TEST(PciNames, BuiltInTableWinsThenListThenText) {
    const auto db = loadPciIdsFile(kPciDir + "/pci.ids");
    // Pairs of input text and expected name: 0x8086 and 0x10de come from the built-in table
    // although the list names them too, and 0x1e4c and 0x1f00 come only from the list. Unknown or
    // unparsable ids come back as given, and only empty text reads as unavailable.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0x10de", "NVIDIA"},
        {"10de", "NVIDIA"},
        {"0x1002", "AMD/ATI"},
        {"0x1022", "AMD"},
        {"0x8086", "Intel"},  // the list's longer name loses
        {"0x1e4c", "Example Storage Ltd"},
        {"0x1f00", "Dual Entry Vendor"},
        {"0x9999", "0x9999"},
        {"", "unavailable"},
        {"unavailable", "unavailable"},
        {"zzzz", "zzzz"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(resolvePciVendorName(in, db), want) << in;
    EXPECT_EQ(resolvePciVendorName("0x1e4c", {}), "0x1e4c");
    EXPECT_EQ(pciVendorNames().size(), 16u);
}

TEST(PciNames, ParserSkipsMalformedLinesAndMergesRepeatedVendors) {
    const auto db = loadPciIdsFile(kPciDir + "/malformed.ids");
    ASSERT_EQ(db.size(), 1u);  // the short vendor line and the zero id open no vendor
    const PciIdsEntry& v = db.at(0x1f00);
    // A repeated vendor line renames the vendor, and its device lines join the first block's, so
    // 0x0003 appears beside the earlier two.
    EXPECT_EQ(v.name, "Dual Entry Vendor Renamed");
    EXPECT_EQ(asMap(v.devices), (std::map<std::uint16_t, std::string>{
                             {0x0001, "First Block Device"}, {0x0002, "Second Block Device"}, {0x0003, "Third"}}));
    EXPECT_TRUE(loadPciIdsFile(kPciDir + "/missing.ids").empty());
    // Something other than a text file in the list's place: read up to a bound, never waited on.
    EXPECT_TRUE(loadPciIdsFile("/dev/zero").empty());
    TempTree t;
    // A FIFO with no writer blocks an ordinary open for reading; an empty result shows the loader
    // returns instead of waiting.
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0600), 0);
    EXPECT_TRUE(loadPciIdsFile(t.path("fifo").string()).empty());
    EXPECT_TRUE(loadPciIdsFile(t.root().string()).empty());

    const auto full = loadPciIdsFile(kPciDir + "/pci.ids");
    EXPECT_EQ(full.at(0x10de).devices.size(), 1u);  // the subsystem line adds nothing
}

// The device names are held compactly; they must answer exactly as a map would.
TEST(PciNames, DeviceNamesAnswerLikeAMapWhateverTheLineOrder) {
    TempTree t;
    // There is no line feed after the last device, and that device must still be read. The
    // repeated 0010 keeps its later name, and the ids arrive unsorted.
    const auto file = t.write("pci.ids",
                              "1f01  Vendor\n"
                              "\t0010  Ten\n"
                              "\t0002  Two, out of order\n"
                              "\t0010  Ten renamed\n"
                              "\tffff  Last id\n"
                              "\t0001  One\n"
                              "1f02  Other\n"
                              "\t0010  Other ten");  // no final line feed
    const auto db = loadPciIdsFile(file.string());
    ASSERT_EQ(db.size(), 2u);
    const PciDeviceNames& d = db.at(0x1f01).devices;
    EXPECT_EQ(asMap(d), (std::map<std::uint16_t, std::string>{
                            {0x0001, "One"}, {0x0002, "Two, out of order"}, {0x0010, "Ten renamed"}, {0xffff, "Last id"}}));
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(d.find(0x0010)->second, "Ten renamed");
    EXPECT_EQ(d.find(0x0010)->first, 0x0010);
    EXPECT_TRUE(d.find(0x0003) == d.end());
    EXPECT_EQ(d.count(0xffff), 1u);
    EXPECT_EQ(d.count(0x0000), 0u);
    EXPECT_THROW(d.at(0x0003), std::out_of_range);
    EXPECT_EQ(db.at(0x1f02).devices.at(0x0010), "Other ten");
    EXPECT_TRUE(PciDeviceNames().empty());
}

TEST(PciNames, SearchPathsAreTriedInOrderUnderTheRoot) {
    TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    EXPECT_EQ(findPciIdsFile(), "");
    t.write("usr/share/misc/pci.ids", "8086  X\n");
    EXPECT_EQ(findPciIdsFile(), (t.root() / "usr/share/misc/pci.ids").string());
    t.write("usr/share/hwdata/pci.ids", "8086  Y\n");
    // With both files present the hwdata path wins because it is first in pciIdsPaths, and
    // returned paths carry the root prefix.
    EXPECT_EQ(findPciIdsFile(), (t.root() / "usr/share/hwdata/pci.ids").string());
    EXPECT_EQ(pciIdsPaths().front(), "/usr/share/hwdata/pci.ids");
}

// lspci reads the same list: its names for a fixture device dump must match ours.
TEST(PciNames, NamesAgreeWithLspci) {
    // -F reads devices from the fixture dump, -i uses the fixture list, -mm gives quoted
    // machine-readable fields, and -nn appends each numeric id in brackets.
    const std::string cmd = "lspci -F '" + kPciDir + "/lspci.dump' -i '" + kPciDir + "/pci.ids' -mm -nn 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "popen failed";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    // A non-zero exit or no output is taken as lspci being missing, so the test is skipped, not
    // failed.
    if (::pclose(pipe) != 0 || out.empty()) GTEST_SKIP() << "lspci not available";

    const auto db = loadPciIdsFile(kPciDir + "/pci.ids");
    // Captures the vendor name and hex id (groups 1 and 2) and the device name and id (groups 3
    // and 4), after the slot and the quoted class field.
    const std::regex row(R"re(^\S+ "[^"]*" "(.*) \[([0-9a-f]{4})\]" "(.*) \[([0-9a-f]{4})\]")re");
    int checked = 0;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, row)) << line;
        const auto vendor = static_cast<std::uint16_t>(std::stoul(m[2].str(), nullptr, 16));
        const auto device = static_cast<std::uint16_t>(std::stoul(m[4].str(), nullptr, 16));
        ASSERT_TRUE(db.count(vendor)) << line;
        EXPECT_EQ(db.at(vendor).name, m[1].str());
        EXPECT_EQ(db.at(vendor).devices.at(device), m[3].str());
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

}  // namespace
