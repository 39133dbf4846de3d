#include "hardware/pci_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "app/root_path.h"
#include "hardware/temp_tree.h"

using namespace storage_reader;
using testutil::TempTree;

namespace {

const std::string kPciDir = std::string(TALVORO_FIXTURES_DIR) + "/hardware/pci";

TEST(PciNames, BuiltInTableWinsThenListThenText) {
    const auto db = loadPciIdsFile(kPciDir + "/pci.ids");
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
    EXPECT_EQ(v.name, "Dual Entry Vendor Renamed");
    EXPECT_EQ(v.devices, (std::map<std::uint16_t, std::string>{
                             {0x0001, "First Block Device"}, {0x0002, "Second Block Device"}, {0x0003, "Third"}}));
    EXPECT_TRUE(loadPciIdsFile(kPciDir + "/missing.ids").empty());

    const auto full = loadPciIdsFile(kPciDir + "/pci.ids");
    EXPECT_EQ(full.at(0x10de).devices.size(), 1u);  // the subsystem line adds nothing
}

TEST(PciNames, SearchPathsAreTriedInOrderUnderTheRoot) {
    TempTree t;
    rootfs::ScopedRoot root(t.root().string());
    EXPECT_EQ(findPciIdsFile(), "");
    t.write("usr/share/misc/pci.ids", "8086  X\n");
    EXPECT_EQ(findPciIdsFile(), (t.root() / "usr/share/misc/pci.ids").string());
    t.write("usr/share/hwdata/pci.ids", "8086  Y\n");
    EXPECT_EQ(findPciIdsFile(), (t.root() / "usr/share/hwdata/pci.ids").string());
    EXPECT_EQ(pciIdsPaths().front(), "/usr/share/hwdata/pci.ids");
}

// lspci reads the same list: its names for a fixture device dump must match ours.
TEST(PciNames, NamesAgreeWithLspci) {
    const std::string cmd = "lspci -F '" + kPciDir + "/lspci.dump' -i '" + kPciDir + "/pci.ids' -mm -nn 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) GTEST_SKIP() << "popen failed";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (::pclose(pipe) != 0 || out.empty()) GTEST_SKIP() << "lspci not available";

    const auto db = loadPciIdsFile(kPciDir + "/pci.ids");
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
