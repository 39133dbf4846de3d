/*
 * Tests the PCI and graphics part of SystemInfoCollector against the fixture machine's sysfs tree.
 * collectPci runs collectPciAndGpuInfo under a ScopedRoot and indexes the records by name, and
 * each test checks record kinds, key sets and values, with "unavailable" standing for unreadable
 * files. Copies of the fixture with files removed or emptied show how absent data is reported.
 * lspci, run on the same tree, cross-checks ids, classes and drivers. A plain walk over every
 * possible sensor file checks the keys the collector builds from directory listings.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "hardware/hwmon_files.h"
#include "hardware/system_info.h"
#include "reader/reader_fixture.h"

using storage_reader::DeviceInfo;
using storage_reader::getParameterValue;

namespace {

// Runs the collector with every path resolved under root for the scope's lifetime, then keys the
// records by name. emplace keeps the first of two equal names, so a size mismatch flags a repeated
// name while the test still goes on.
std::map<std::string, DeviceInfo> collectPci(const std::string& root) {
    rootfs::ScopedRoot scoped(root);
    std::vector<DeviceInfo> list;
    storage_reader::SystemInfoCollector(storage_reader::SystemInfoCollectorOptions{}).collectPciAndGpuInfo(list);
    std::map<std::string, DeviceInfo> byName;
    for (auto& d : list) byName.emplace(d.name, std::move(d));
    EXPECT_EQ(byName.size(), list.size()) << "record names repeat";
    return byName;
}

// Slot of the card read in depth, which has its own hwmon6 monitor folder; kNvidia is a card
// without one.
const std::string kAmd = "0000:03:00.0";
const std::string kNvidia = "0000:00:08.0";

}  // namespace

TEST(PciGpuCollector, ReadsEveryFunctionAndConnectorOfTheFixture) {
    const auto records = collectPci(readertest::machineRoot());
    std::map<std::string, std::string> kinds;
    for (const auto& [name, d] : records) kinds[name] = d.kind;
    // Eight PCI functions and three DRM connectors. Display controllers get kind gpu and other
    // functions pci_device, and connectors are named by card and connector.
    const std::map<std::string, std::string> expected = {
        {"0000:00:00.0", "pci_device"}, {"0000:00:01.1", "pci_device"}, {"0000:00:08.0", "gpu"},
        {"0000:00:09.0", "gpu"},        {"0000:00:14.0", "pci_device"}, {"0000:00:14.3", "pci_device"},
        {"0000:03:00.0", "gpu"},        {"0000:03:00.1", "pci_device"}, {"card0-DP-1", "drm_connector"},
        {"card0-HDMI-A-1", "drm_connector"}, {"card1-DP-2", "drm_connector"}};
    EXPECT_EQ(kinds, expected);

    // A plain function carries exactly the twelve slot keys.
    const DeviceInfo& smbus = records.at("0000:00:14.0");
    // A missing file still yields its key with the value unavailable, as max_link_width shows,
    // which is why the count is fixed.
    EXPECT_EQ(smbus.parameters.size(), 12u);
    EXPECT_EQ(getParameterValue(smbus, "pci.0000:00:14.0.class"), "0x0c0500");
    EXPECT_EQ(getParameterValue(smbus, "pci.0000:00:14.0.driver"), "piix4_smbus");
    EXPECT_EQ(getParameterValue(smbus, "pci.0000:00:14.0.max_link_width"), "unavailable");
    // The function at 0000:00:00.0 has no bound driver in the fixture, so its driver key reads
    // unavailable.
    EXPECT_EQ(getParameterValue(records.at("0000:00:00.0"), "pci.0000:00:00.0.driver"), "unavailable");
}

TEST(PciGpuCollector, ReadsAGraphicsCardInDepth) {
    const auto records = collectPci(readertest::machineRoot());
    const DeviceInfo& amd = records.at(kAmd);
    // A gpu record mixes gpu.-prefixed card keys and gpu.<slot>. function keys with
    // hwmon.-prefixed keys from the card's monitor folder: raw file names, keys by sensor label,
    // and limit keys by base name.
    const std::map<std::string, std::string> expected = {
        {"gpu.name", "AMD Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
        {"gpu.vendor_name", "AMD/ATI"},
        {"gpu.pci_slot_name", kAmd},
        {"gpu.drm_card", "card0"},
        {"gpu.kind", "VGA"},
        {"gpu.0000:03:00.0.class", "0x030000"},
        {"gpu.0000:03:00.0.driver", "amdgpu"},
        {"gpu.0000:03:00.0.current_link_speed", "16.0 GT/s PCIe"},
        {"gpu.runtime_status", "active"},
        {"gpu.gpu_busy_percent", "37"},
        {"gpu.mem_info_vram_total_bytes", "17163091968"},
        {"gpu.pp_dpm_sclk", "0: 500Mhz\n1: 2250Mhz *"},   // multi-line files stay whole
        {"gpu.fw_version", "unavailable"},
        {"gpu.hwmon.name", "amdgpu"},
        {"gpu.fan_speed_rpm", "1200"},
        {"gpu.temperature_celsius_millic", "45000"},
        {"gpu.frequency_khz", "2250000000"},
        {"gpu.power_max_microwatts", "unavailable"},
        {"hwmon.temp1_input", "45000"},
        {"hwmon.temp1_label", "edge"},
        {"hwmon.temperature.edge.input", "45000"},
        {"hwmon.temperature.junction.input", "52000"},
        {"hwmon.voltage.vddgfx.input", "912"},
        {"hwmon.voltage.vddnb.input", "1050"},
        {"hwmon.power.ppt.input", "45000000"},
        {"hwmon.frequency.sclk.input", "2250000000"},
        {"hwmon.temperature.temp1.crit", "100000"},       // limits keyed by base, not label
        {"hwmon.temperature.temp4.crit", "unavailable"},  // a missing sensor still gets its limits
        {"hwmon.frequency.freq8.alarm", "unavailable"},
    };
    // Only the listed keys are compared, so the record may hold further keys beyond this map.
    for (const auto& [key, value] : expected) EXPECT_EQ(getParameterValue(amd, key), value) << key;
    // temp4 has no input file, so neither its raw nor its typed input key exists, while its limit
    // keys above do.
    EXPECT_EQ(amd.parameters.count("hwmon.temp4_input"), 0u);
    EXPECT_EQ(amd.parameters.count("hwmon.temperature.temp4.input"), 0u);

    // A card without its own monitor folder has no sensor keys at all.
    const DeviceInfo& nvidia = records.at(kNvidia);
    EXPECT_EQ(getParameterValue(nvidia, "gpu.name"), "NVIDIA GeForce RTX 4090");
    EXPECT_EQ(getParameterValue(nvidia, "gpu.drm_card"), "card1");
    // The busy percent reads unavailable rather than being absent, unlike the sensor keys checked
    // below.
    EXPECT_EQ(getParameterValue(nvidia, "gpu.gpu_busy_percent"), "unavailable");
    for (const auto& [key, p] : nvidia.parameters) {
        // rfind(prefix, 0) returns 0 only when the key starts with prefix, so each check rejects a
        // key beginning with hwmon., gpu.fan or gpu.hwmon.
        EXPECT_NE(key.rfind("hwmon.", 0), 0u) << key;
        EXPECT_NE(key.rfind("gpu.fan", 0), 0u) << key;
        EXPECT_NE(key.rfind("gpu.hwmon", 0), 0u) << key;
    }

    // Another display controller: a "gpu" of kind "PCI", named by vendor and id text.
    const DeviceInfo& other = records.at("0000:00:09.0");
    EXPECT_EQ(getParameterValue(other, "gpu.kind"), "PCI");
    // With no name text, gpu.name falls back to the vendor text, a colon and the device id, as the
    // expected value shows.
    EXPECT_EQ(getParameterValue(other, "gpu.name"), "Bochs/QEMU:0x1111");
    // Empty, not unavailable, when the function has no DRM card; the vanished-link test below
    // expects the same empty text.
    EXPECT_EQ(getParameterValue(other, "gpu.drm_card"), "");
}

TEST(PciGpuCollector, ReadsConnectorStatusModesAndEdid) {
    const auto records = collectPci(readertest::machineRoot());
    struct Case {
        const char* connector;
        const char* status;
        const char* modes;
        const char* edid;
    };
    // Modes are joined with a comma and a space and keep duplicates. An empty modes file reads
    // unavailable, while edid reads present whenever its file exists, even when it is empty.
    const Case cases[] = {
        {"card0-DP-1", "connected", "2560x1440, 1920x1080, 1920x1080", "present"},
        {"card0-HDMI-A-1", "disconnected", "unavailable", "present"},  // empty modes, empty edid file
        {"card1-DP-2", "connected", "3840x2160", "unavailable"},      // no edid file
    };
    for (const auto& c : cases) {
        const DeviceInfo& d = records.at(c.connector);
        EXPECT_EQ(getParameterValue(d, "drm.connector.status"), c.status) << c.connector;
        EXPECT_EQ(getParameterValue(d, "drm.connector.modes"), c.modes) << c.connector;
        EXPECT_EQ(getParameterValue(d, "drm.connector.edid"), c.edid) << c.connector;
        // Each connector record holds exactly five keys, whether its files are full, empty or
        // missing.
        EXPECT_EQ(d.parameters.size(), 5u) << c.connector;
    }
}

TEST(PciGpuCollector, WithoutThePciFolderAddsNothingNotEvenConnectors) {
    readertest::MachineCopy copy;
    copy.remove("/sys/bus/pci");
    // Without the bus folder the collector yields nothing at all, connectors included.
    EXPECT_TRUE(collectPci(copy.root()).empty());
}

TEST(PciGpuCollector, SkipsVanishedFilesAndBrokenLinks) {
    readertest::MachineCopy copy;
    // Path of the kAmd function inside the copy; each change below removes or empties one file the
    // in-depth test reads.
    const std::string card = "/sys/devices/pci0000:00/0000:00:01.1/0000:03:00.0";
    copy.remove(card + "/vendor");
    copy.remove(card + "/device");
    copy.remove(card + "/driver");
    copy.remove(card + "/drm/card0/device");
    copy.write(card + "/hwmon/hwmon6/temp1_input", "");
    const auto records = collectPci(copy.root());
    const DeviceInfo& amd = records.at(kAmd);
    // With the vendor and device files gone, no name can be built, so both name keys read
    // unavailable.
    EXPECT_EQ(getParameterValue(amd, "gpu.name"), "unavailable");
    EXPECT_EQ(getParameterValue(amd, "gpu.vendor_name"), "unavailable");
    EXPECT_EQ(getParameterValue(amd, "gpu.0000:03:00.0.driver"), "unavailable");
    // Losing card0/device leaves drm_card empty, as for a controller without a card.
    EXPECT_EQ(getParameterValue(amd, "gpu.drm_card"), "");
    // An empty temp1_input gives unavailable for the gpu key and drops the label-keyed input
    // entirely.
    EXPECT_EQ(getParameterValue(amd, "gpu.temperature_celsius_millic"), "unavailable");
    EXPECT_EQ(amd.parameters.count("hwmon.temperature.edge.input"), 0u);
}

// lspci reads the same sysfs files: ids, class and driver must agree, on the
// fixture and on this machine.
TEST(PciGpuCollector, AgreesWithLspciOnIdsClassesAndDrivers) {
    if (!readertest::haveLspci()) GTEST_SKIP() << "lspci not installed";
    // Both roots are read: the fixture through lspci's sysfs.path option, and the live system at
    // /.
    for (const std::string& root : {readertest::machineRoot(), std::string("/")}) {
        const auto records = collectPci(root);
        std::istringstream numeric(readertest::lspci(root, "-D -n"));
        std::string slot, cls, ids;
        int functions = 0;
        // Each -n line begins with the slot, the class followed by a colon, and vendor:device;
        // getline drops the rest of the line.
        while (numeric >> slot >> cls >> ids) {
            std::string rest;
            std::getline(numeric, rest);
            ASSERT_TRUE(records.count(slot)) << root << " " << slot;
            const DeviceInfo& d = records.at(slot);
            const std::string p = (d.kind == "gpu" ? "gpu." : "pci.") + slot;
            // Class 0x0c0500 gives 0c05 plus a colon, matching lspci's class token. The ids drop
            // the 0x of vendor_id and device_id.
            EXPECT_EQ(getParameterValue(d, p + ".class").substr(2, 4) + ":", cls) << slot;
            EXPECT_EQ(getParameterValue(d, p + ".vendor_id").substr(2) + ":" + getParameterValue(d, p + ".device_id").substr(2),
                      ids) << slot;
            ++functions;
        }
        int pciRecords = 0;
        for (const auto& [name, d] : records) pciRecords += d.kind != "drm_connector";
        // Every non-connector record must match one lspci line, so the collector reports no
        // function that lspci lacks.
        EXPECT_EQ(functions, pciRecords) << root;

        // -k: "Kernel driver in use: X" under the function's line.
        std::istringstream kernel(readertest::lspci(root, "-D -k"));
        std::string line, current;
        std::map<std::string, std::string> drivers;
        while (std::getline(kernel, line)) {
            // A line not starting with a tab starts a function; its first word is the slot, and
            // later tabbed lines belong to it.
            if (!line.empty() && line[0] != '\t') current = line.substr(0, line.find(' '));
            const std::string tag = "\tKernel driver in use: ";
            if (line.rfind(tag, 0) == 0) drivers[current] = line.substr(tag.size());
        }
        for (const auto& [name, d] : records) {
            if (d.kind == "drm_connector") continue;
            const std::string p = (d.kind == "gpu" ? "gpu." : "pci.") + name;
            const auto it = drivers.find(name);
            // A function with no driver line in lspci must read unavailable.
            EXPECT_EQ(getParameterValue(d, p + ".driver"), it == drivers.end() ? "unavailable" : it->second) << name;
        }
    }
}

// The collector opens only the sensor files a listing shows; its keys must be
// exactly those of the plain eight-pass walk over every possible file.
TEST(PciGpuCollector, SensorKeysMatchThePlainWalkOverEveryFile) {
    const auto records = collectPci(readertest::machineRoot());
    const std::filesystem::path dir =
        readertest::machineRoot() + "/sys/devices/pci0000:00/0000:00:01.1/0000:03:00.0/hwmon/hwmon6";
    DeviceInfo plain;
    const char* types[] = {"temperature", "voltage", "current", "power", "frequency"};
    // Bases run from 1 to 8 for every type except voltage, whose in files run from 0 to 7. Each
    // base gets its labeled input and its limits, whether or not the file exists.
    for (int i = 1; i <= 8; ++i) {
        const std::string bases[] = {"temp" + std::to_string(i), "in" + std::to_string(i - 1),
                                     "curr" + std::to_string(i), "power" + std::to_string(i),
                                     "freq" + std::to_string(i)};
        for (int t = 0; t < 5; ++t) storage_reader::addLabeledHwmonValue(plain, "hwmon", types[t], dir, bases[t] + "_input", "");
        for (int t = 0; t < 5; ++t) storage_reader::addLabeledHwmonLimits(plain, "hwmon", types[t], bases[t], dir);
    }
    std::map<std::string, std::string> expected, got;
    for (const auto& [key, p] : plain.parameters) expected[key] = p.value;
    for (const auto& [key, p] : records.at(kAmd).parameters) {
        // Only hwmon.-prefixed keys are compared, since the plain walk adds nothing else.
        if (key.rfind("hwmon.", 0) == 0) got[key] = p.value;
    }
    EXPECT_EQ(got, expected);
    // Eight passes over five types give 40 bases, and with their limits the map must exceed 200
    // entries, so an empty walk cannot match an empty result.
    EXPECT_GT(expected.size(), 200u);
}
