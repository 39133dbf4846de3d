#include "hardware/pci_device_names.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "reader/reader_fixture.h"

using storage_reader::resolvePciName;

namespace {

// Every test of this program reads the fixture machine's pci.ids, which the
// name lookup parses once per process.
class PciDeviceNames : public ::testing::Test {
protected:
    rootfs::ScopedRoot root{readertest::machineRoot()};
};

}  // namespace

TEST_F(PciDeviceNames, ResolvesThroughBuiltInTableThenSystemListThenIds) {
    struct Case {
        const char* vendor;
        const char* device;
        const char* expected;
    };
    const Case cases[] = {
        {"0x10de", "0x2684", "NVIDIA GeForce RTX 4090"},
        {"0x8086", "0x1480", "Intel 5500/5200 Chipset"},
        {"0x1022", "0x1480", "AMD Starship/Matisse/Vermeer Root Complex"},  // also in pci.ids: built-in wins
        {"0x1002", "0x73bf", "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},   // pci.ids, no vendor word
        {"0x1002", "0xffff", "AMD/ATI:0xffff"},            // vendor table beats the list's vendor name
        {"0xabcd", "0x0002", "Fixture Vendor:0x0002"},     // vendor only in pci.ids
        {"0xBEEF", "0xCAFE", "0xBEEF:0xCAFE"},             // found nowhere: texts unchanged
        {"0x10de", "", "NVIDIA:"},
        {"10de", "2684", "NVIDIA GeForce RTX 4090"},       // "0x" is optional
        {"", "", "unavailable"},
        {"zz", "qq", "unavailable"},
        {"0x0000", "0x0000", "unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvePciName(c.vendor, c.device), c.expected) << c.vendor << ":" << c.device;
    }
}

TEST_F(PciDeviceNames, BuiltInTableHasItsSeventyNineRows) {
    const auto& table = storage_reader::pciDeviceNames();
    EXPECT_EQ(table.size(), 79u);
    std::map<std::uint16_t, int> perVendor;
    for (const auto& [ids, name] : table) {
        ++perVendor[ids.first];
        EXPECT_FALSE(name.empty());
    }
    EXPECT_EQ(perVendor, (std::map<std::uint16_t, int>{{0x1002, 15}, {0x10de, 20}, {0x8086, 34}, {0x1022, 10}}));
}

// lspci, given the same pci.ids, names every device the built-in table does not know.
TEST_F(PciDeviceNames, AgreesWithLspciOnTheSystemList) {
    if (!readertest::haveLspci()) GTEST_SKIP() << "lspci not installed";
    const std::string root = readertest::machineRoot();
    const std::string out = readertest::lspci(root, "-mm -nn -i " + root + "/usr/share/misc/pci.ids");
    ASSERT_FALSE(out.empty());
    // 03:00.0 "VGA compatible controller [0300]" "Vendor name [1002]" "Device name [73bf]" ...
    const std::regex line(R"re(^\S+ "[^"]*" "([^"]*) \[([0-9a-f]{4})\]" "([^"]*) \[([0-9a-f]{4})\]")re");
    std::istringstream in(out);
    std::string text;
    int compared = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, line)) << text;
        const std::string vendor = "0x" + m[2].str(), device = "0x" + m[4].str();
        const auto ids = std::make_pair(storage_reader::parseHex16(vendor), storage_reader::parseHex16(device));
        if (storage_reader::pciDeviceNames().count(ids)) continue;
        const std::string lspciName = m[3].str();
        if (lspciName == "Device") {
            // Unknown to the list: the fallback keeps the id texts.
            EXPECT_NE(resolvePciName(vendor, device).find(":" + device), std::string::npos) << text;
        } else {
            EXPECT_EQ(resolvePciName(vendor, device), lspciName) << text;
        }
        ++compared;
    }
    EXPECT_GE(compared, 5);
}
