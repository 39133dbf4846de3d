// What the hardware reader and the generated model make of real-looking boards:
// a healthy desktop whose Super I/O chip shows the flags many boards of its
// family show all their life raises nothing, while the faults that matter
// (a labelled rail past its limit, a flat CMOS cell, a hot card or drive, a
// failing drive) come out deviated.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "hardware/temp_tree.h"
#include "rating/rating_harness.h"
#include "storage/fake_drive_transport.h"
#include "storage/inventory_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using talvoro_test::MonitorHarness;

const std::string kChip = "/sys/class/hwmon/hwmon3/";

// One rated parameter of the annotated list.
struct Rated {
    std::string device, type, name;
    json value;
    int level = 0;
    float deviation = 0;
};

// Reads the tree under root with the hardware reader and rates the list with
// the generated model; every parameter with its level, keyed by its name (a
// name that occurs twice keeps its highest level).
std::map<std::string, Rated> rateTree(MonitorHarness& h, const std::string& root) {
    json list;
    {
        rootfs::ScopedRoot scoped(root);
        HardwareReader reader;
        list = reader.getHardwareInfo().data;
    }
    h.monitor->doAnalyzeData(list);
    std::map<std::string, Rated> rated;
    for (const json& device : list) {
        for (const char* key : {"info", "additional"}) {
            if (!device[key].is_array()) continue;
            for (const json& p : device[key]) {
                Rated r{device["name"], device["type"], p["name"], p["value"], p.value("level", 0),
                        p.value("deviation", 0.0f)};
                auto [it, fresh] = rated.emplace(r.name, r);
                if (!fresh && r.level > it->second.level) it->second = r;
            }
        }
    }
    return rated;
}

std::string levels(const std::map<std::string, Rated>& rated) {
    json out = json::object();
    for (const auto& [name, r] : rated) out[r.type + " / " + name] = {r.value, r.level};
    return out.dump();
}

// A copy of a fixture tree that a case may change.
class TreeCopy {
public:
    explicit TreeCopy(const std::string& fixture) {
        fs::copy(std::string(TALVORO_FIXTURES_DIR) + "/" + fixture, tree_.path("root"),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    std::string root() const { return tree_.path("root").string(); }
    void write(const std::string& systemPath, const std::string& text) const {
        tree_.write("root" + systemPath, text + "\n");
    }

private:
    testutil::TempTree tree_;
};

class BoardRatings : public ::testing::Test {
protected:
    BoardRatings() : h(talvoro_test::stagedModel()) {}
    MonitorHarness h;
    clockseam::FakeClock clock;  // the drives' poll cache follows it, not the wall clock
};

TEST_F(BoardRatings, HealthyNct6798DesktopRaisesNothing) {
    // in6 reads 1.200 V against the 1.000 V maximum the firmware left in it
    // with its flag raised, the chassis-intrusion flag is latched, an empty fan
    // header sits below its minimum and an open AUXTIN input reads 127 with its
    // flag raised: none of it is a fault.
    const auto rated = rateTree(h, std::string(TALVORO_FIXTURES_DIR) + "/rating/nct6798-desktop");
    ASSERT_TRUE(rated.count("Internal voltage alarms count")) << levels(rated);
    EXPECT_EQ(rated.at("Internal voltage alarms count").value, 0.0);
    EXPECT_EQ(rated.at("Internal temperature alarms count").value, 0.0);
    EXPECT_NEAR(rated.at("CMOS Battery").value.get<double>(), 3.248, 1e-5);
    EXPECT_NEAR(rated.at("3VSB").value.get<double>(), 3.392, 1e-5);
    EXPECT_EQ(rated.at("Fan 1").value, 1200.0);
    for (const auto& [name, r] : rated) EXPECT_LT(r.level, 2) << r.type << " / " << name << " " << r.value;
}

TEST_F(BoardRatings, PlantedFaultsOnTheDesktopBoardAreDeviatedAndOpenInputsLeftOut) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // chip file, text
        std::map<std::string, bool> deviated;                     // parameter name -> deviated?
        std::vector<std::string> leftOut;                         // rated 0 although far outside the range
    } cases[] = {
        {"labelled +12V rail at 10.9 V with its flag",
         {{"in4_label", "+12V"}, {"in4_input", "10900"}, {"in4_min", "11400"}, {"in4_alarm", "1"}},
         {{"Internal voltage alarms count", true}},
         {}},
        {"labelled VBAT past its limit counts as well",
         {{"in8_input", "2300"}, {"in8_alarm", "1"}},
         {{"Internal voltage alarms count", true}, {"CMOS Battery", true}},
         {}},
        {"CMOS cell at 2.3 V", {{"in8_input", "2300"}}, {{"CMOS Battery", true}}, {}},
        {"3VSB at 2.9 V", {{"in7_input", "2900"}}, {{"3VSB", true}, {"CMOS Battery", false}}, {}},
        {"labelled temperature past its limit",
         {{"temp7_label", "SYSTIN"}, {"temp7_input", "85000"}, {"temp7_alarm", "1"}},
         {{"Internal temperature alarms count", true}},
         {}},
        {"open inputs at 127, -128 and 255",
         {{"temp1_input", "127000"}, {"temp2_input", "-128000"}, {"temp3_input", "255000"}},
         {{"Internal temperature alarms count", false}},
         {"Temperature 1", "Temperature 2", "Temperature 3"}},
        {"board temperature at 105", {{"temp2_input", "105000"}}, {{"Temperature 2", true}}, {}},
        {"fans at 0, 1,200 and 18,000 rpm",
         {{"fan1_input", "0"}, {"fan2_input", "1200"}, {"fan3_input", "18000"}},
         {{"Fan 1", false}, {"Fan 2", false}, {"Fan 3", false}},
         {}},
        {"fan misread as 65,535 rpm", {{"fan1_input", "65535"}}, {{"Fan 1", true}, {"Fan 3", false}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeCopy board("rating/nct6798-desktop");
        for (const auto& [file, text] : c.files) board.write(kChip + file, text);
        const auto rated = rateTree(h, board.root());
        for (const auto& [name, deviated] : c.deviated) {
            ASSERT_TRUE(rated.count(name)) << name << " " << levels(rated);
            EXPECT_EQ(rated.at(name).level >= 2, deviated) << name << " " << rated.at(name).value;
        }
        for (const std::string& name : c.leftOut) {
            ASSERT_TRUE(rated.count(name)) << name;
            EXPECT_EQ(rated.at(name).deviation, 0.0f) << name;
        }
        // Nothing else is set off.
        for (const auto& [name, r] : rated) {
            if (!c.deviated.count(name)) {
                EXPECT_LT(r.level, 2) << name << " " << r.value;
            }
        }
    }
}

TEST_F(BoardRatings, HotCardAndFailingDrivesOfTheMachineAreDeviated) {
    using namespace storage_test;
    struct Case {
        const char* what;
        std::function<void(const TreeCopy&, FakeDriveTransport&)> plant;
        std::string device;  // "Storage" device name or "" for any
        std::vector<std::string> deviated;
    } cases[] = {
        {"graphics card at 105 C",
         [](const TreeCopy& m, FakeDriveTransport&) {
             m.write("/sys/devices/pci0000:00/0000:00:01.1/0000:03:00.0/hwmon/hwmon6/temp1_input", "105000");
         },
         "", {"GPU Temperature"}},
        {"NVMe at 105 C, spare 5 % and critical warning 1",
         [](const TreeCopy&, FakeDriveTransport& fake) {
             Bytes& log = fake.drives["/dev/nvme0n1"].nvme[kHealthLogKey];
             log[0] = 0x01;
             putLe(log, 1, 273 + 105, 2);  // kelvin
             log[3] = 5;
         },
         "Example NVMe 2TB", {"Temperature", "Available Spare", "Critical Warnings"}},
        {"SATA drive at 105 C with 8 pending sectors",
         [](const TreeCopy&, FakeDriveTransport& fake) {
             FakeDrive& sda = fake.drives["/dev/sda"];
             Bytes sense = ataStatusSense(0, 0);
             sense[8 + 5] = 0xFF;  // CHECK POWER MODE: active
             sda.smart[0x00] = checkConditionWith(sense);
             sda.smart[0xD0] = goodWith(smartDataPage({{9, 0x32, 100, 100, 1000},
                                                       {194, 0x22, 40, 30, 105},
                                                       {197, 0x12, 100, 100, 8}}));
             sda.smart[0xD1] = goodWith(smartThresholdPage({{9, 0}, {194, 0}, {197, 0}}));
             sda.smart[0xDA] = checkConditionWith(ataStatusSense(0x4F, 0xC2));
         },
         "", {"Temperature", "Current Pending Sector Count"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetStorageCaches();
        TreeCopy machine("reader/machine");
        FakeDriveTransport fake;
        {
            ControllerFields fields;
            fields.model = "Example NVMe 2TB";
            FakeDrive& nvme = fake.drives["/dev/nvme0n1"];
            nvme.nvme[kIdentifyControllerKey] = identifyControllerPage(fields);
            nvme.nvme[kIdentifyNamespaceKey] = identifyNamespacePage(8, 6, 4, 0x1A, 1, 0x00, {{0, 9}, {8, 12}});
            Bytes log(512, 0);
            putLe(log, 1, 273 + 40, 2);
            log[3] = 100;
            nvme.nvme[kHealthLogKey] = log;
        }
        c.plant(machine, fake);
        storage_reader::ScopedDriveTransport transport{fake};
        const auto rated = rateTree(h, machine.root());
        for (const std::string& name : c.deviated) {
            ASSERT_TRUE(rated.count(name)) << name << " " << levels(rated);
            EXPECT_GE(rated.at(name).level, 2) << name << " " << rated.at(name).value;
            if (!c.device.empty()) {
                EXPECT_EQ(rated.at(name).device, c.device) << name;
            }
        }
    }
}

}  // namespace
