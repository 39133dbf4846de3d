#include "hardware/pci_device_names.h"

#include <gtest/gtest.h>

#include <optional>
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
        {"0x8086", "0x1480", "Intel:0x1480"},                      // no Intel device has that id
        {"0x1022", "0x1480", "AMD Starship/Matisse Root Complex"},  // pci.ids agrees: short name kept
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

TEST_F(PciDeviceNames, BuiltInTableHasItsSixtySevenRows) {
    const auto& table = storage_reader::pciDeviceNames();
    EXPECT_EQ(table.size(), 67u);
    std::map<std::uint16_t, int> perVendor;
    for (const auto& [ids, name] : table) {
        ++perVendor[ids.first];
        EXPECT_FALSE(name.empty());
    }
    EXPECT_EQ(perVendor, (std::map<std::uint16_t, int>{{0x1002, 10}, {0x10de, 20}, {0x8086, 28}, {0x1022, 9}}));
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

// The rule that decides whether the table's short name may stand for what the
// list says: the same product, never a neighbour in its family.
TEST(PciNamesAgree, TableNameMustBeTheListNameOrOneOfItsProducts) {
    struct Case {
        const char* table;
        const char* list;
        bool agree;
    };
    const Case cases[] = {
        {"NVIDIA GeForce RTX 4090", "AD102 [GeForce RTX 4090]", true},
        {"NVIDIA GeForce RTX 4090", "AD102 [GeForce RTX 4090 / 4090 D]", true},
        {"AMD Radeon Vega Series", "Cezanne [Radeon Vega Series / Radeon Vega Mobile Series]", true},
        {"AMD Renoir", "Renoir", true},
        {"AMD FCH SATA Controller [AHCI mode]", "FCH SATA Controller [AHCI mode]", true},
        {"intel  UHD graphics 630", "CoffeeLake-S GT2 [UHD Graphics 630]", true},  // case and blanks aside
        // The rows that named integrated graphics and audio functions as cards.
        {"AMD Radeon RX 5600 XT", "Renoir", false},
        {"AMD Radeon RX 5500 XT", "Rembrandt Radeon High Definition Audio Controller", false},
        // A neighbour of the same family is another product.
        {"NVIDIA GeForce GTX 1080", "GP102 [GeForce GTX 1080 Ti]", false},
        {"NVIDIA GeForce RTX 3090 Ti", "TU102 [GeForce RTX 2080 Ti]", false},
        {"NVIDIA GeForce RTX 4060", "AD106 [GeForce RTX 4060 Ti 16GB]", false},
        {"NVIDIA GeForce RTX 40", "AD102 [GeForce RTX 4090]", false},
        {"AMD Radeon RX 6800", "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", false},
        {"NVIDIA", "NVIDIA", false},  // a vendor word alone names nothing
        {"NVIDIA GeForce RTX 4090", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_reader::pciNamesAgree(c.table, c.list), c.agree) << c.table << " | " << c.list;
    }
}

// Every row of the built-in table was checked against the system list or,
// where that list does not know the device, the vendor's own list; the lines
// it was checked against are kept as fixtures. A row neither names is a
// guess, and a guessed id names some other device or none.
TEST(PciNamesAgree, EveryTableRowAgreesWithTheListItWasCheckedAgainst) {
    const std::string dir = std::string(TALVORO_FIXTURES_DIR) + "/hardware/pci/";
    const auto system = storage_reader::loadPciIdsFile(dir + "table_rows.ids");
    const auto vendors = storage_reader::loadPciIdsFile(dir + "vendor_rows.ids");
    ASSERT_FALSE(system.empty());
    ASSERT_FALSE(vendors.empty());
    // The list's devices are read like a map but hand out their names as values.
    const auto lineOf = [](const auto& db, std::uint16_t vendor, std::uint16_t device) -> std::optional<std::string> {
        const auto v = db.find(vendor);
        if (v == db.end()) return std::nullopt;
        const auto d = v->second.devices.find(device);
        if (d == v->second.devices.end()) return std::nullopt;
        return std::string(d->second);
    };
    for (const auto& [ids, name] : storage_reader::pciDeviceNames()) {
        std::optional<std::string> line = lineOf(system, ids.first, ids.second);
        if (!line) line = lineOf(vendors, ids.first, ids.second);
        if (!line) {
            ADD_FAILURE() << std::hex << ids.first << ":" << ids.second << " \"" << name << "\" is named by no list";
            continue;
        }
        EXPECT_TRUE(storage_reader::pciNamesAgree(name, *line))
            << std::hex << ids.first << ":" << ids.second << " \"" << name << "\" vs \"" << *line << "\"";
    }
}

TEST(PciNamesAgree, ContradictingRowYieldsToTheListAgreeingRowKeepsItsShortName) {
    const auto db = storage_reader::loadPciIdsFile(std::string(TALVORO_FIXTURES_DIR) + "/hardware/pci/names.ids");
    ASSERT_FALSE(db.empty());
    struct Case {
        const char* vendor;
        const char* device;
        const char* withList;
        const char* withoutList;
    };
    const Case cases[] = {
        {"0x10de", "0x2684", "NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 4090"},
        {"0x1002", "0x1636", "AMD Renoir", "AMD Renoir"},
        {"0x10de", "0x2805", "NVIDIA GeForce RTX 4060 Ti 16GB", "NVIDIA GeForce RTX 4060 Ti 16GB"},
        {"0x10de", "0x2882", "AD107 [GeForce RTX 4060 8GB]", "NVIDIA GeForce RTX 4060"},
        {"0x1002", "0x1638", "AMD Radeon Vega Series", "AMD Radeon Vega Series"},  // the list lacks it
        {"0x1002", "0x73bf", "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", "AMD/ATI:0x73bf"},
        // A list line without a name names nothing.
        {"0x1002", "0x1640", "AMD Rembrandt Radeon High Definition Audio Controller",
         "AMD Rembrandt Radeon High Definition Audio Controller"},
        // Ids the table once gave to cards that have other ones.
        {"0x1002", "0x0731", "AMD/ATI:0x0731", "AMD/ATI:0x0731"},
        {"0x10de", "0x2682", "NVIDIA:0x2682", "NVIDIA:0x2682"},
        {"0x10de", "0x1234", "NVIDIA:0x1234", "NVIDIA:0x1234"},
    };
    const std::map<std::uint16_t, storage_reader::PciIdsEntry> noList;
    for (const auto& c : cases) {
        EXPECT_EQ(resolvePciName(c.vendor, c.device, db), c.withList) << c.vendor << ":" << c.device;
        EXPECT_EQ(resolvePciName(c.vendor, c.device, noList), c.withoutList) << c.vendor << ":" << c.device;
    }
}
