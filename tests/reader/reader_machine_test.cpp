// The hardware reader end to end on the fixture machine: two disks (one NVMe
// answering through a fake drive transport), a processor, two graphics cards,
// memory, sensor chips and DMI tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/clock.h"
#include "app/root_path.h"
#include "hardware/hardware_reader.h"
#include "reader/parameter_list.h"
#include "reader/reader_fixture.h"
#include "storage/fake_drive_transport.h"

using nlohmann::json;

namespace {

class ReaderMachine : public ::testing::Test {
protected:
    ReaderMachine() {
        storage_test::ControllerFields c;
        c.model = "Example NVMe 2TB";
        storage_test::FakeDrive& drive = fake.drives["/dev/nvme0n1"];
        drive.nvme[storage_test::kIdentifyControllerKey] = storage_test::identifyControllerPage(c);
        drive.nvme[storage_test::kIdentifyNamespaceKey] =
            storage_test::identifyNamespacePage(8, 6, 4, 0x1A, 1, 0x00, {{0, 9}, {8, 12}});
        storage_test::Bytes log(512, 0);
        log[0] = 0x12;  // critical warning bits, published as "0x12"
        storage_test::putLe(log, 1, 310, 2);
        log[3] = 100;
        log[5] = 3;
        storage_test::putLe(log, 112, 44, 8);    // power cycles
        storage_test::putLe(log, 128, 5555, 8);  // power-on hours
        drive.nvme[storage_test::kHealthLogKey] = log;
    }

    readertest::MachineCopy machine;
    rootfs::ScopedRoot root{machine.root()};
    clockseam::FakeClock clock;
    storage_test::FakeDriveTransport fake;
    storage_reader::ScopedDriveTransport transport{fake};
};

// Index of the filter item that made a device object.
int itemOf(const json& device) {
    const std::string type = device["type"];
    if (type == "Storage") return device.contains("additional") ? 1 : 0;
    if (type == "Cpu") return 2;
    if (type == "Gpu") return 3;
    if (type == "Memory") {
        const std::string name = device["name"];
        return name == "Total Memory" ? 4 : name == "Virtual Memory" ? 5 : 6;
    }
    return type == "Motherboard" ? 7 : -1;
}


}  // namespace

TEST_F(ReaderMachine, FirstCycleListsEveryItemInOrderWithFreshHistories) {
    HardwareReader reader;
    const auto info = reader.getHardwareInfo();
    const json& list = info.data;

    std::set<int> items;
    int previous = -1;
    int parameters = 0;
    for (const auto& device : list) {
        const int item = itemOf(device);
        EXPECT_GE(item, previous) << device["type"] << " " << device["name"];
        previous = item;
        items.insert(item);
        const bool additional = device.contains("additional");
        for (const auto& p : additional ? device["additional"] : device["info"]) {
            ++parameters;
            ASSERT_EQ(p["history"].size(), 12u);
            for (int i = 0; i < 11; ++i) EXPECT_EQ(p["history"][i], 1.0);
            EXPECT_EQ(p["value"].is_string(), additional) << p;
            EXPECT_EQ(p.contains("group"), !additional) << p;
        }
    }
    EXPECT_EQ(items, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(info.updatedCount, 0);
    EXPECT_EQ(info.parameterCount, parameters);

    EXPECT_EQ(list[0]["name"], "Example NVMe 2TB");
    EXPECT_EQ(list[0]["id"], "/dev/nvme0n1");
    EXPECT_EQ(readertest::findParameter(list, "nvme.critical_warnings")["value"], "18.000000");  // hexadecimal 0x12
    EXPECT_EQ(readertest::findParameter(list, "nvme.power_on_hours")["value"], "5555.000000");
    EXPECT_EQ(readertest::findParameter(list, "gpu.gpu_busy_percent")["value"], 37.0);
    EXPECT_EQ(readertest::findParameter(list, "hwmon.power.ppt.input")["value"], 45.0);
    EXPECT_EQ(readertest::findParameter(list, "gpu.temperature_celsius_millic")["group"], "Temperature");
    for (const auto& device : list) {
        if (device["type"] == "Gpu") {
            EXPECT_EQ(device["name"], "AMD Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
        } else if (device["type"] == "Motherboard") {
            EXPECT_EQ(device["name"], "ROG STRIX X570-E GAMING");
        }
    }
}

TEST_F(ReaderMachine, SecondCycleCountsOnlyMovesBeyondATenth) {
    HardwareReader reader;
    const int firstCount = reader.getHardwareInfo().parameterCount;
    const std::string card = "/sys/devices/pci0000:00/0000:00:01.1/0000:03:00.0";
    machine.write(card + "/gpu_busy_percent", "38\n");                   // +1 percent
    machine.write(card + "/mem_info_vram_used", "1073841824\n");         // +0.1 MB: not a move
    machine.write(card + "/hwmon/hwmon6/temp1_input", "45100\n");       // +0.1 degree: not a move
    const auto info = reader.getHardwareInfo();
    EXPECT_EQ(info.parameterCount, firstCount);
    EXPECT_EQ(info.updatedCount, 1);
    const json busy = readertest::findParameter(info.data, "gpu.gpu_busy_percent")["history"];
    EXPECT_EQ(busy[10], 37.0);
    EXPECT_EQ(busy[11], 38.0);
}

// A collector that fails (here the storage inventory, whose disk folder is
// gone) is logged and the rest of the list is still published.
TEST_F(ReaderMachine, PublishesTheRestWhenACollectorFails) {
    machine.remove("/sys/block");
    clock.advanceMs(600000);  // past every refresh period of the storage inventory's cache
    HardwareReader reader;
    testing::internal::CaptureStderr();
    const auto info = reader.getHardwareInfo();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("storage"), std::string::npos) << log;
    std::set<std::string> types;
    for (const auto& device : info.data) types.insert(device["type"]);
    EXPECT_EQ(types, (std::set<std::string>{"Cpu", "Gpu", "Memory", "Motherboard"}));

    // The same failure is not logged again on the next cycle.
    testing::internal::CaptureStderr();
    reader.getHardwareInfo();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Firmware texts are raw bytes: a board name that is not UTF-8 still leaves
// a list that serialises, with the bad byte replaced.
TEST_F(ReaderMachine, ListWithAnInvalidUtf8BoardNameStillSerialises) {
    machine.write("/sys/devices/virtual/dmi/id/board_name", "ROG \xFF\xC3 X570\n");
    HardwareReader reader;
    const auto info = reader.getHardwareInfo();
    std::string text;
    ASSERT_NO_THROW(text = info.data.dump());
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed.back()["type"], "Motherboard");
    EXPECT_EQ(parsed.back()["name"], "ROG \xEF\xBF\xBD\xEF\xBF\xBD X570");
}
