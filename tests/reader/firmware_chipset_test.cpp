/*
 * Checks the system-information collector against fixture filesystem trees: chassis type names for
 * SMBIOS codes, the DMI record with its fallback folder, and the list of PCI bridges. Each read
 * goes through run, which points path lookups at a given root for one call. It builds a collector
 * with default options and invokes one collect member through a member pointer. Expected values
 * come from the reader machine fixture, a writable copy of it, or a temporary tree holding only
 * the files a case needs.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "hardware/dmi_tables.h"
#include "hardware/system_info.h"
#include "reader/reader_fixture.h"

using storage_reader::DeviceInfo;
using storage_reader::getParameterValue;

namespace {

using Collect = void (storage_reader::SystemInfoCollector::*)(std::vector<DeviceInfo>&) const;

// The scoped root is released when run returns, after the list is filled, so it does not outlast
// the call.
std::vector<DeviceInfo> run(const std::string& root, Collect collect) {
    rootfs::ScopedRoot scoped(root);
    std::vector<DeviceInfo> list;
    const storage_reader::SystemInfoCollector collector(storage_reader::SystemInfoCollectorOptions{});
    (collector.*collect)(list);
    return list;
}

}  // namespace

TEST(ChassisTypes, NamesSmbiosCodesAndMarksOthers) {
    // Only exact decimal codes in the 36-entry table get a name. "03" with its leading zero, and
    // the out-of-range 0 and 37, become unknown(code) with the text kept. An empty code reads as
    // unavailable.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "Desktop"},          {"36", "Stick PC"},  {"15", "Space-Saving"}, {"25", "Multi-system Chassis"},
        {"37", "unknown(37)"},     {"03", "unknown(03)"}, {"0", "unknown(0)"},  {"", "unavailable"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(storage_reader::resolveChassisTypeName(code), name) << code;
    EXPECT_EQ(storage_reader::chassisTypeNames().size(), 36u);
}

TEST(FirmwareTables, ReadsTheFullDmiRecord) {
    const auto list = run(readertest::machineRoot(), &storage_reader::SystemInfoCollector::collectDmiInfo);
    ASSERT_EQ(list.size(), 1u);
    const DeviceInfo& dmi = list[0];
    EXPECT_EQ(dmi.kind, "dmi");
    EXPECT_EQ(dmi.name, "system");
    EXPECT_EQ(dmi.id, "");
    // One object with an empty id carries all 23 DMI parameters. An empty file reads as
    // unavailable, as the chassis serial shows.
    EXPECT_EQ(dmi.parameters.size(), 23u);
    const std::map<std::string, std::string> expected = {
        {"dmi.bios_vendor", "American Megatrends Inc."}, {"dmi.bios_revision", "5.17"},
        {"dmi.board_name", "ROG STRIX X570-E GAMING"},   {"dmi.board_type", "2"},
        {"dmi.product_uuid", "0c1e8f5a-1dd2-11b2-a4d2-0c9d92c0ffee"},
        {"dmi.chassis_type", "3"},                       {"dmi.chassis_type_name", "Desktop"},
        {"dmi.chassis_serial", "unavailable"},  // empty file
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(getParameterValue(dmi, key), value) << key;
}

TEST(FirmwareTables, FallsBackToTheVirtualFolderAndAddsNothingWithoutEither) {
    readertest::MachineCopy copy;
    // Without the class folder the collector reads the virtual DMI folder. An empty chassis_type
    // there makes both the code and its name unavailable.
    copy.remove("/sys/class/dmi");
    copy.write("/sys/devices/virtual/dmi/id/chassis_type", "");
    auto list = run(copy.root(), &storage_reader::SystemInfoCollector::collectDmiInfo);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(getParameterValue(list[0], "dmi.board_vendor"), "ASUSTeK COMPUTER INC.");
    EXPECT_EQ(getParameterValue(list[0], "dmi.chassis_type"), "unavailable");
    EXPECT_EQ(getParameterValue(list[0], "dmi.chassis_type_name"), "unavailable");

    // With neither folder no dmi object is added at all, rather than one full of unavailable
    // values.
    copy.remove("/sys/devices/virtual/dmi");
    EXPECT_TRUE(run(copy.root(), &storage_reader::SystemInfoCollector::collectDmiInfo).empty());
}

TEST(Chipset, ListsTheBridgesOfTheFixture) {
    const auto list = run(readertest::machineRoot(), &storage_reader::SystemInfoCollector::collectChipsetInfo);
    std::map<std::string, const DeviceInfo*> bySlot;
    for (const auto& d : list) bySlot[d.name] = &d;
    // The fixture holds exactly three bridge functions, keyed here by slot name.
    ASSERT_EQ(bySlot.size(), 3u);
    const DeviceInfo& host = *bySlot.at("0000:00:00.0");
    EXPECT_EQ(host.kind, "chipset");
    // The host bridge has no driver in the fixture, so its driver reads unavailable, while the PCI
    // bridge at 01.1 reports pcieport.
    EXPECT_EQ(host.parameters.size(), 12u);
    const std::map<std::string, std::string> expected = {
        {"chipset.address", "0000:00:00.0"},  {"chipset.class", "0x060000"},
        {"chipset.class_name", "host_bridge"}, {"chipset.vendor_id", "0x1022"},
        {"chipset.device_id", "0x1480"},       {"chipset.vendor_name", "AMD"},
        {"chipset.name", "AMD Starship/Matisse Root Complex"},
        {"chipset.subsystem_vendor_id", "0x1022"}, {"chipset.revision", "0x00"},
        {"chipset.numa_node", "-1"},           {"chipset.driver", "unavailable"}};
    for (const auto& [key, value] : expected) EXPECT_EQ(getParameterValue(host, key), value) << key;
    EXPECT_EQ(getParameterValue(*bySlot.at("0000:00:01.1"), "chipset.class_name"), "pci_bridge");
    EXPECT_EQ(getParameterValue(*bySlot.at("0000:00:01.1"), "chipset.driver"), "pcieport");
    EXPECT_EQ(getParameterValue(*bySlot.at("0000:00:14.3"), "chipset.class_name"), "isa_bridge");
    EXPECT_EQ(getParameterValue(*bySlot.at("0000:00:14.3"), "chipset.name"), "FCH LPC Bridge");
}

TEST(Chipset, TakesOnlyBridgeClassCodes) {
    testutil::TempTree tree;
    // The name lookup parses pci.ids once per process: give it the fixture's list.
    std::filesystem::create_directories(tree.path("usr/share/misc"));
    std::filesystem::copy_file(readertest::machineRoot() + "/usr/share/misc/pci.ids", tree.path("usr/share/misc/pci.ids"));
    const std::pair<const char*, const char*> cases[] = {
        {"0x060000", "host_bridge"}, {"0x060400", "pci_bridge"}, {"0x060401", "pci_bridge"},
        {"0x060700", "cardbus_bridge"}, {"0x060800", ""}, {"0x030000", ""}, {"", ""}};
    int n = 0;
    for (const auto& [cls, name] : cases) {
        // Slots 0000:00:00.0 to 0000:00:06.0 each get a class file and nothing else, so their
        // vendor, device and name fields read unavailable.
        const std::string slot = "0000:00:0" + std::to_string(n++) + ".0";
        tree.write("sys/bus/pci/devices/" + slot + "/class", std::string(cls) + "\n");
    }
    const auto list = run(tree.root().string(), &storage_reader::SystemInfoCollector::collectChipsetInfo);
    std::map<std::string, std::string> got;
    for (const auto& d : list) {
        got[getParameterValue(d, "chipset.class")] = getParameterValue(d, "chipset.class_name");
        EXPECT_EQ(getParameterValue(d, "chipset.vendor_name"), "unavailable");
        EXPECT_EQ(getParameterValue(d, "chipset.name"), "unavailable");
        EXPECT_EQ(getParameterValue(d, "chipset.vendor_id"), "unavailable");
    }
    // Only classes 0x0600, 0x0604 and 0x0607 count as bridges, whatever the last byte, so 0x060401
    // is still a pci_bridge. 0x060800, a display class and an empty class give no object.
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"0x060000", "host_bridge"}, {"0x060400", "pci_bridge"},
                                                       {"0x060401", "pci_bridge"}, {"0x060700", "cardbus_bridge"}}));
}
