// How often the inventory talks to drives: a rescan keeps each drive's health
// period, a resting drive is not woken, and a drive that let a command time out
// is left alone for ten minutes. All through the fake transport.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/clock.h"
#include "storage/fake_drive_transport.h"
#include "storage/inventory_fixture.h"
#include "storage/linux_ioctl_collectors.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// Used as the key of each fake drive's smart replies and of scsiCount; the time-out test finds it
// again in byte 4 of the sent CDB.
constexpr std::uint8_t kPowerMode = 0x00;  // feature byte of CHECK POWER MODE
// Counting commands with this byte shows how often the SMART values were really read, as opposed
// to served from the cache.
constexpr std::uint8_t kReadData = 0xD0;

// Throws so that a missing disk fails with its name rather than reading past the list.
const sr::DeviceInfo& byName(const std::vector<sr::DeviceInfo>& list, const std::string& name) {
    for (const auto& d : list)
        if (d.name == name) return d;
    throw std::runtime_error("no device " + name);
}

// The ATA registers of a CHECK POWER MODE answer: the count register.
ScsiReply powerMode(std::uint8_t count) {
    // The count is written into the sense bytes built by ataStatusSense. The tests use 0xFF as
    // active, 0x80 as idle, and 0x00 or 0x01 as standby.
    Bytes sense = ataStatusSense(0, 0);
    sense[8 + 5] = count;
    return checkConditionWith(sense);
}

class DriveCadence : public testing::Test {
protected:
    void SetUp() override {
        // Cleared so that a drive or due time remembered by an earlier test cannot change this
        // one's command counts.
        resetStorageCaches();
        // Each case runs as a process of its own, maybe beside the others.
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep scratch trees of cases running side by side apart.
        root = scratchTree(std::string("cadence-") + test->name() + "-" + std::to_string(::getpid()));
        FakeDrive& sda = fake.drives["/dev/sda"];
        sda.smart[kPowerMode] = powerMode(0xFF);  // active
        // The data page holds attribute 9 with the value the tests read back as
        // smart.power_on_hours "10".
        sda.smart[kReadData] = goodWith(smartDataPage({{9, 0x32, 100, 100, 10}}));
        sda.smart[0xD1] = goodWith(smartThresholdPage({{9, 1}}));
        // This reply is the one the reader turns into smart.overall_health "passed".
        sda.smart[0xDA] = checkConditionWith(ataStatusSense(0x4F, 0xC2));
    }
    void TearDown() override {
        // Reset again so the caches do not point into the tree that is removed next.
        resetStorageCaches();
        std::filesystem::remove_all(root);
    }

    // The default periods: rescans every 30 s, SATA SMART every 120 s.
    std::vector<sr::DeviceInfo> collect() {
        // Both scopes last for this call only: reads go to the scratch tree and drive commands go
        // to the fake.
        rootfs::ScopedRoot scoped(root.string());
        sr::ScopedDriveTransport transport(fake);
        return sr::collectAllDeviceInfo(sr::StorageCollectorOptions{});
    }
    std::string sdaValue(const std::vector<sr::DeviceInfo>& list, const std::string& key) {
        return sr::getParameterValue(byName(list, "sda"), key);
    }
    std::size_t commandsTo(const std::string& device) const {
        std::size_t n = 0;
        // Unlike scsiCount, this counts every command sent to the device, whatever its feature
        // byte.
        for (const RecordedScsi& r : fake.scsi) n += r.device == device ? 1 : 0;
        return n;
    }

    clockseam::FakeClock clock;
    FakeDriveTransport fake;
    std::filesystem::path root;
};

// Steps of 5 s up to 240 s give 48 collects, eight of them rescans at 30 s intervals. The SMART
// read is due only every 120 s.
TEST_F(DriveCadence, RescansKeepTheSmartPeriodOfTheSameDrive) {
    std::vector<sr::DeviceInfo> last = collect();
    for (int second = 5; second <= 240; second += 5) {
        clock.advanceMs(5000);
        last = collect();
        // Between reads, each collect must still show the value from the last read.
        ASSERT_EQ(sdaValue(last, "smart.power_on_hours"), "10") << "at " << second << " s the last values stay";
    }
    EXPECT_EQ(fake.scsiCount(kReadData), 3u) << "0, 120 and 240 s: not at each of the eight rescans";
}

TEST_F(DriveCadence, ADifferentDriveAtARescanIsReadAtOnce) {
    collect();
    clock.advanceMs(20000);
    // canonical resolves the sys/block link to the device folder. A new serial there makes the
    // same name stand for another drive.
    std::ofstream(std::filesystem::canonical(root / "sys/block/sda") / "device/serial") << "ANOTHER-DRIVE\n";
    clock.advanceMs(10000);  // the rescan at 30 s sees a new serial behind sda
    collect();
    // One read at the start, and another at the 30 s rescan, well before the 120 s period ends.
    EXPECT_EQ(fake.scsiCount(kReadData), 2u);
}

TEST_F(DriveCadence, ARestingDriveIsNotWokenAndKeepsItsLastValues) {
    struct Case {
        const char* what;
        ScsiReply answer;
    };
    // Fixed-format sense bytes whose sense key and additional codes the reader takes as a sleeping
    // drive.
    Bytes notReady = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x02, 0, 0, 0, 0};  // fixed sense, NOT READY
    const Case cases[] = {
        {"standby", powerMode(0x00)},
        {"standby (ACS-3 form)", powerMode(0x01)},
        {"sleep: NOT READY", checkConditionWith(notReady)},
    };
    for (const Case& c : cases) {
        // Each case starts from empty caches, an empty log and an active drive, so every count
        // begins at zero.
        resetStorageCaches();
        fake.clearLog();
        fake.drives["/dev/sda"].smart[kPowerMode] = powerMode(0xFF);
        collect();
        ASSERT_EQ(fake.scsiCount(kReadData), 1u) << c.what;

        fake.drives["/dev/sda"].smart[kPowerMode] = c.answer;
        // One full SMART period, so a read would be due if the drive were up.
        clock.advanceMs(120000);
        const auto resting = collect();
        EXPECT_EQ(fake.scsiCount(kReadData), 1u) << c.what << ": no SMART command to a resting drive";
        // The health-status command was sent only at the first collect as well.
        EXPECT_EQ(fake.scsiCount(0xDA), 1u) << c.what;
        EXPECT_EQ(sdaValue(resting, "smart.power_on_hours"), "10") << c.what;
        // Kept values still count as a successful collection.
        EXPECT_EQ(sdaValue(resting, "smart.collection_status"), "ok") << c.what;
        EXPECT_EQ(sdaValue(resting, "smart.overall_health"), "passed") << c.what;

        // With the drive up and another period gone, the read is due again.
        fake.drives["/dev/sda"].smart[kPowerMode] = powerMode(0x80);  // idle again
        clock.advanceMs(120000);
        collect();
        EXPECT_EQ(fake.scsiCount(kReadData), 2u) << c.what << ": read again once it is up";
    }
}

TEST_F(DriveCadence, ADriveThatLetACommandTimeOutIsLeftAloneForTenMinutes) {
    // A reply that is not ok, with the host status the fake uses for a command that timed out.
    ScsiReply timedOut;
    timedOut.hostStatus = 0x03;
    timedOut.ok = false;
    const std::uint8_t features[] = {kPowerMode, kReadData, 0xD1, 0xDA};
    // Each of the four commands times out in turn, while the commands around it answer normally.
    for (const std::uint8_t feature : features) {
        resetStorageCaches();
        fake.clearLog();
        FakeDrive& sda = fake.drives["/dev/sda"];
        // Kept so the good reply can be put back before the ten minutes are up.
        const ScsiReply saved = sda.smart[feature];
        sda.smart[feature] = timedOut;
        collect();
        const std::size_t sent = commandsTo("/dev/sda");
        // The timed-out command is the last one recorded: nothing more went to the drive in that
        // cycle.
        EXPECT_EQ(fake.scsi.back().cdb[4], feature) << "nothing sent after the time-out";
        // Collects at 2, 4, 6 and 8 minutes must send nothing to sda.
        for (int minute = 2; minute < 10; minute += 2) {
            clock.advanceMs(120000);
            collect();
        }
        EXPECT_EQ(commandsTo("/dev/sda"), sent) << int(feature) << ": asked again within ten minutes";
        sda.smart[feature] = saved;
        // Five steps of 120 s make ten minutes since the time-out, so sda is asked again.
        clock.advanceMs(120000);  // 10 minutes on
        collect();
        EXPECT_GT(commandsTo("/dev/sda"), sent) << int(feature);
    }
}

}  // namespace
