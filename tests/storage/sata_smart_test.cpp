// SATA SMART reader against a fake transport: the exact command blocks, the
// keys decoded from recorded pages, the threshold cache, the health verdict
// carried in sense data, and every failure path.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "app/clock.h"
#include "fake_drive_transport.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/sata_smart_decode.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// The two read blocks differ only in byte 4: 0xD0 for attributes and 0xD1 for thresholds. The fake
// keys its replies by that byte, and scsiCount counts by it.
const Bytes kReadDataCdb = {0x85, 0x08, 0x0E, 0x00, 0xD0, 0x00, 0x01, 0x00,
                            0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
const Bytes kReadThresholdsCdb = {0x85, 0x08, 0x0E, 0x00, 0xD1, 0x00, 0x01, 0x00,
                                  0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
// RETURN STATUS with CK_COND (byte 2 = 0x20) so the registers come back.
const Bytes kReturnStatusCdb = {0x85, 0x06, 0x20, 0x00, 0xDA, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};

std::string value(const sr::DeviceInfo& d, const std::string& key) { return sr::getParameterValue(d, key); }

// Fixture with one fake SATA node at /dev/sda whose replies give a SMART page, a threshold page
// and a passing health answer.
class SataSmart : public ::testing::Test {
protected:
    void SetUp() override {
        sr::forgetDriveHealthCaches({});
        info.name = "sda";
        info.id = "/dev/sda";
        FakeDrive& drive = fake.drives["/dev/sda"];
        // Three real attributes, plus two slots with ids 0 and 255 that the decoder skips.
        // Attribute 194's six raw bytes hold 0x2A = 42 in the low byte, which is the value
        // reported as the temperature.
        drive.smart[0xD0] = goodWith(smartDataPage({
            {9, 0x0032, 99, 99, 1234},
            {194, 0x0022, 42, 50, 0x0037001400'2AULL},
            {240, 0x0000, 100, 100, 7},
            {0, 0x1111, 1, 1, 1},      // empty slot
            {255, 0x1111, 1, 1, 1},    // empty slot
        }));
        // The threshold 36 for id 5 has no matching attribute and so produces no keys; 240 gets
        // 10.
        drive.smart[0xD1] = goodWith(smartThresholdPage({{9, 0}, {194, 0}, {5, 36}, {240, 10}}));
        // The health answer is a check condition whose sense carries 0x4F and 0xC2, the same pair
        // the command sends in bytes 10 and 12; the reader reads this as passed.
        drive.smart[0xDA] = checkConditionWith(ataStatusSense(0x4F, 0xC2));
    }
    void TearDown() override { sr::forgetDriveHealthCaches({}); }

    clockseam::FakeClock clock;
    FakeDriveTransport fake;
    sr::DeviceInfo info;
};

}  // namespace

// CHECK POWER MODE comes first; removing it leaves the three SMART blocks at indexes 0 to 2 to
// match the constants. Both reads move 512 bytes from the device, and RETURN STATUS moves none.
TEST_F(SataSmart, AsksThePowerModeThenSendsTheThreeCommandBlocks) {
    sr::collectSataSmart(info, fake);
    ASSERT_EQ(fake.opened, std::vector<std::string>{"/dev/sda"});
    EXPECT_EQ(fake.openFlags[0] & (O_RDONLY | O_NONBLOCK | O_ACCMODE), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(fake.scsi.size(), 4u);
    // CHECK POWER MODE (E5h), non-data, CK_COND: answered without a spin-up.
    EXPECT_EQ(fake.scsi[0].cdb, (Bytes{0x85, 0x06, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE5, 0x00}));
    EXPECT_EQ(fake.scsi[0].direction, SG_DXFER_NONE);
    fake.scsi.erase(fake.scsi.begin());
    ASSERT_EQ(fake.scsi.size(), 3u);
    EXPECT_EQ(fake.scsi[0].cdb, kReadDataCdb);
    EXPECT_EQ(fake.scsi[1].cdb, kReadThresholdsCdb);
    EXPECT_EQ(fake.scsi[2].cdb, kReturnStatusCdb);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fake.scsi[i].direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(fake.scsi[i].dxferLen, 512u);
        EXPECT_TRUE(fake.scsi[i].hasBuffer);
    }
    EXPECT_EQ(fake.scsi[2].direction, SG_DXFER_NONE);
    EXPECT_EQ(fake.scsi[2].dxferLen, 0u);
    // Every request, power-mode query included, uses interface 'S', a 32-byte sense buffer and a
    // 5000 ms timeout.
    for (const auto& r : fake.scsi) {
        EXPECT_EQ(r.interfaceId, 'S');
        EXPECT_EQ(r.mxSbLen, 32);
        EXPECT_EQ(r.timeout, 5000u);
    }
    EXPECT_EQ(fake.openHandles, 0) << "device node left open";
}

// attribute_count is 3 because empty slots are not counted, and flags print as unpadded hex (0x32,
// 0x0). Id 240 has no name, so it gets only per-id keys named vendor_specific_240. Ids 0 and 255
// get no keys at all and read as empty strings.
TEST_F(SataSmart, DecodesRecordedPageIntoKeys) {
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(value(info, "smart.collection_status"), "ok");
    EXPECT_EQ(value(info, "smart.attribute_count"), "3");
    EXPECT_EQ(value(info, "smart.overall_health"), "passed");
    EXPECT_EQ(value(info, "smart.temperature_celsius"), "42");
    EXPECT_EQ(value(info, "smart.power_on_hours"), "1234");
    EXPECT_EQ(value(info, "smart.power_on_hours.raw"), "1234");
    EXPECT_EQ(value(info, "smart.power_on_hours.current"), "99");
    EXPECT_EQ(value(info, "smart.power_on_hours.threshold"), "0");
    EXPECT_EQ(value(info, "smart.attribute_9.flags"), "0x32");
    EXPECT_EQ(value(info, "smart.attribute_9.name"), "power_on_hours");
    EXPECT_EQ(value(info, "smart.attribute_194.decoded_celsius"), "42");
    EXPECT_EQ(value(info, "smart.temperature_celsius.decoded_celsius"), "42");
    // raw keeps all six bytes (0x00370014002A), while decoded_celsius takes only the low byte.
    EXPECT_EQ(value(info, "smart.attribute_194.raw"), std::to_string(0x00370014002AULL));
    EXPECT_EQ(value(info, "smart.attribute_240.name"), "vendor_specific_240");
    EXPECT_EQ(value(info, "smart.attribute_240.flags"), "0x0");
    EXPECT_EQ(value(info, "smart.attribute_240.threshold"), "10");
    EXPECT_EQ(value(info, "smart.vendor_specific_240.raw"), "");  // no named group for unknown ids
    EXPECT_EQ(value(info, "smart.attribute_0.name"), "");
    EXPECT_EQ(value(info, "smart.attribute_255.name"), "");
    // Attributes the drive did not report keep their defaults.
    EXPECT_EQ(value(info, "smart.reallocated_sector_count"), "unavailable");
    EXPECT_EQ(value(info, "smart.reallocated_sector_count.raw"), "unavailable");
}

// Each raw value is six little-endian bytes, so 256 is stored as 0x00, 0x01 and decodes back to
// 256. The slots with ids 0 and 255 are dropped, leaving 2 entries. A 511-byte page or a 100-byte
// threshold page gives nullopt.
TEST(SataSmartDecode, RawBytesAreLittleEndianAndSlotsSkipEmptyIds) {
    const Bytes page = smartDataPage({{1, 0, 100, 100, 1}, {0, 0, 0, 0, 0}, {255, 0, 0, 0, 0}, {7, 0, 1, 1, 256}});
    const auto attrs = sr::decodeSmartAttributes(page.data(), page.size());
    ASSERT_TRUE(attrs);
    ASSERT_EQ(attrs->size(), 2u);
    EXPECT_EQ((*attrs)[0].raw, 1u);
    EXPECT_EQ((*attrs)[1].raw, 256u);
    EXPECT_FALSE(sr::decodeSmartAttributes(page.data(), 511));
    EXPECT_FALSE(sr::decodeSmartThresholds(page.data(), 100));
}

TEST(SataSmartDecode, DuplicateIdsAndAirflowFallback) {
    // Same id twice: per-id keys and the named flags/decoded keys follow the
    // later slot; the named readings and summary keys the first.
    sr::DeviceInfo d;
    // The fifth initializer is the raw value. Both 194 slots map to the temperature, and 190 is
    // ignored because 194 is present.
    std::vector<sr::SmartAttribute> attrs = {{194, 0x22, 40, 40, 30, 0}, {194, 0x33, 41, 41, 31, 0},
                                             {190, 0x22, 60, 60, 55, 0}};
    sr::writeSmartAttributeKeys(d, attrs);
    EXPECT_EQ(value(d, "smart.attribute_194.raw"), "31");
    EXPECT_EQ(value(d, "smart.temperature_celsius.flags"), "0x33");
    EXPECT_EQ(value(d, "smart.temperature_celsius.decoded_celsius"), "31");
    EXPECT_EQ(value(d, "smart.temperature_celsius.raw"), "30");
    EXPECT_EQ(value(d, "smart.temperature_celsius"), "30");  // 190 does not replace 194

    // Attribute 190 fills temperature_celsius only when no 194 exists and the key still reads
    // "unavailable". Its low raw byte 0x37 gives 55, while an earlier 44 is kept.
    sr::DeviceInfo onlyAirflow;
    onlyAirflow.setParameter("smart.temperature_celsius", "unavailable");
    sr::writeSmartAttributeKeys(onlyAirflow, {{190, 0, 60, 60, 0x1234'0037ULL, 0}});
    EXPECT_EQ(value(onlyAirflow, "smart.temperature_celsius"), "55");
    sr::DeviceInfo earlier;
    earlier.setParameter("smart.temperature_celsius", "44");
    sr::writeSmartAttributeKeys(earlier, {{190, 0, 60, 60, 55, 0}});
    EXPECT_EQ(value(earlier, "smart.temperature_celsius"), "44");

    // 233 and 202 yield decoded_percent values of 98 and 90, under both the per-id key and the
    // named key.
    sr::DeviceInfo wear;
    sr::writeSmartAttributeKeys(wear, {{233, 0, 98, 98, 0x0162, 0}, {202, 0, 90, 90, 0x5A, 0}});
    EXPECT_EQ(value(wear, "smart.attribute_233.decoded_percent"), "98");
    EXPECT_EQ(value(wear, "smart.media_wearout_indicator.decoded_percent"), "98");
    EXPECT_EQ(value(wear, "smart.percent_lifetime_remaining.decoded_percent"), "90");
}

// The pair 0x4F/0xC2 reads as passed and 0xF4/0x2C as failed. Any other pair, or no registers at
// all, reads as unavailable.
TEST(SataSmartDecode, HealthRegistersFromSense) {
    const Bytes passed = ataStatusSense(0x4F, 0xC2);
    const Bytes failed = ataStatusSense(0xF4, 0x2C);
    EXPECT_EQ(sr::smartHealthVerdict(sr::ataRegistersFromSense(passed.data(), passed.size())), "passed");
    EXPECT_EQ(sr::smartHealthVerdict(sr::ataRegistersFromSense(failed.data(), failed.size())), "failed");
    const Bytes odd = ataStatusSense(0x00, 0x00);
    EXPECT_EQ(sr::smartHealthVerdict(sr::ataRegistersFromSense(odd.data(), odd.size())), "unavailable");
    EXPECT_EQ(sr::smartHealthVerdict(std::nullopt), "unavailable");

    // Descriptor after another descriptor; truncated descriptor; cut sense.
    Bytes twoDescriptors(30, 0);
    // Byte 7 announces 22 more bytes, 30 in all. The first descriptor (type 0x02, length 6) spans
    // 8 bytes, so the parser steps by each length byte to the type 0x09 descriptor at 16 and reads
    // its bytes 9 and 11.
    twoDescriptors[0] = 0x72;
    twoDescriptors[7] = 22;
    twoDescriptors[8] = 0x02;  // sense key specific, 8 bytes total
    twoDescriptors[9] = 0x06;
    twoDescriptors[16] = 0x09;
    twoDescriptors[17] = 0x0C;
    twoDescriptors[16 + 9] = 0xF4;
    twoDescriptors[16 + 11] = 0x2C;
    EXPECT_EQ(sr::smartHealthVerdict(sr::ataRegistersFromSense(twoDescriptors.data(), twoDescriptors.size())),
              "failed");
    // Cutting the sense to 19 bytes ends inside the register descriptor, so no registers come
    // back.
    EXPECT_FALSE(sr::ataRegistersFromSense(passed.data(), 19));  // descriptor cut short
    // The claimed additional length of 200 is bounded by the 12 bytes actually passed, so no
    // registers are read.
    Bytes lying = passed;
    lying[7] = 200;  // claims more than was written
    EXPECT_FALSE(sr::ataRegistersFromSense(lying.data(), 12));

    // Fixed format with ATA PASS-THROUGH INFORMATION AVAILABLE.
    Bytes fixed(18, 0);
    // Fixed-format sense: byte 7 = 10 gives 18 bytes, and bytes 10 and 11 hold the register pair.
    // The pair is returned only when bytes 12 and 13 are 0x00 and 0x1D.
    fixed[0] = 0x70;
    fixed[2] = 0x01;
    fixed[7] = 10;
    fixed[10] = 0x4F;
    fixed[11] = 0xC2;
    fixed[12] = 0x00;
    fixed[13] = 0x1D;
    EXPECT_EQ(sr::smartHealthVerdict(sr::ataRegistersFromSense(fixed.data(), fixed.size())), "passed");
    fixed[13] = 0x00;  // other additional sense: no registers
    EXPECT_FALSE(sr::ataRegistersFromSense(fixed.data(), fixed.size()));
}

// A usable answer replaces the verdict, including "unavailable" for good status with no registers.
// An ioctl error, a check condition without sense, an illegal-request sense (key 0x05, code 0x20)
// or a host error with ok false all leave the earlier value. Caches are cleared per case.
TEST_F(SataSmart, VerdictFromReturnStatusAnswers) {
    const struct {
        const char* what;
        ScsiReply reply;
        const char* verdict;
    } cases[] = {
        {"failing drive", checkConditionWith(ataStatusSense(0xF4, 0x2C)), "failed"},
        {"good status, no registers", goodWith({}), "unavailable"},
        {"ioctl error keeps value", ScsiReply{-1, {}, 0, 0, {}, true}, "earlier"},
        {"check condition without sense", ScsiReply{0, {}, 0, 0x02, {}, false}, "earlier"},
        {"illegal request from a bridge", checkConditionWith({0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00}),
         "earlier"},
        {"host error", ScsiReply{0, {}, 0, 0x00, {}, false}, "earlier"},
    };
    for (const auto& c : cases) {
        sr::forgetDriveHealthCaches({});
        fake.drives["/dev/sda"].smart[0xDA] = c.reply;
        sr::DeviceInfo d = info;
        d.setParameter("smart.overall_health", "earlier");
        sr::collectSataSmart(d, fake);
        EXPECT_EQ(value(d, "smart.overall_health"), c.verdict) << c.what;
    }
}

// Thresholds are reused for 1799 s and read again at 1800 s.
TEST_F(SataSmart, ThresholdsCachedFor30MinutesAndRetriedWhileEmpty) {
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(fake.scsiCount(0xD1), 1u);
    clock.advanceMs(1799 * 1000);
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(fake.scsiCount(0xD1), 1u);
    clock.advanceMs(1000);
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(fake.scsiCount(0xD1), 2u);

    // A failing threshold read keeps nothing, so it is asked again every time.
    sr::forgetDriveHealthCaches({});
    fake.clearLog();
    fake.drives["/dev/sda"].smart[0xD1] = ScsiReply{-1, {}, 0, 0, {}, true};
    sr::DeviceInfo d = info;
    sr::collectSataSmart(d, fake);
    sr::collectSataSmart(d, fake);
    EXPECT_EQ(fake.scsiCount(0xD1), 2u);
    EXPECT_EQ(value(d, "smart.attribute_240.threshold"), "0");
    EXPECT_EQ(value(d, "smart.collection_status"), "ok");
}

// A new device.serial on the same node drops the cached thresholds immediately, as does an
// inventory list that no longer names /dev/sda.
TEST_F(SataSmart, CachedThresholdsDroppedWhenTheDriveChanges) {
    info.setParameter("device.serial", "FIRST");
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(value(info, "smart.attribute_240.threshold"), "10");

    // Another drive behind the same node within the 30 minutes.
    fake.drives["/dev/sda"].smart[0xD1] = goodWith(smartThresholdPage({{240, 77}}));
    info.setParameter("device.serial", "SECOND");
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(value(info, "smart.attribute_240.threshold"), "77");
    EXPECT_EQ(fake.scsiCount(0xD1), 2u);

    // And when the inventory no longer lists the node.
    sr::forgetDriveHealthCaches({"/dev/sdz"});
    sr::collectSataSmart(info, fake);
    EXPECT_EQ(fake.scsiCount(0xD1), 3u);
}

TEST_F(SataSmart, FailuresLeaveKeysUnavailable) {
    // Cannot open: only defaults, nothing sent.
    sr::DeviceInfo missing;
    // An unopenable node writes its 80 default keys and sends nothing; collection_status returns
    // to unavailable even though it was set to ok.
    missing.id = "/dev/sdq";
    missing.setParameter("smart.collection_status", "ok");
    sr::collectSataSmart(missing, fake);
    EXPECT_EQ(missing.parameters.size(), 80u);
    EXPECT_EQ(value(missing, "smart.collection_status"), "unavailable");
    EXPECT_TRUE(fake.scsi.empty());

    // Short SMART page (resid) and failing read: no attribute keys, health still asked.
    const ScsiReply shortPage{0, Bytes(512, 0x09), 200, 0, {}, true};
    const ScsiReply failing{-1, {}, 0, 0, {}, true};
    const ScsiReply checkCondition = checkConditionWith(ataStatusSense(0x4F, 0xC2));
    // For each of these attribute failures the threshold read is skipped (no D1 command), but
    // RETURN STATUS is still sent once and gives passed.
    for (const ScsiReply& reply : {shortPage, failing, checkCondition}) {
        sr::forgetDriveHealthCaches({});
        fake.clearLog();
        fake.drives["/dev/sda"].smart[0xD0] = reply;
        sr::DeviceInfo d = info;
        sr::collectSataSmart(d, fake);
        EXPECT_EQ(value(d, "smart.collection_status"), "unavailable");
        EXPECT_EQ(value(d, "smart.attribute_count"), "unavailable");
        EXPECT_EQ(value(d, "smart.power_on_hours"), "unavailable");
        EXPECT_EQ(value(d, "smart.attribute_9.raw"), "");
        EXPECT_EQ(fake.scsiCount(0xD1), 0u);
        EXPECT_EQ(fake.scsiCount(0xDA), 1u);
        EXPECT_EQ(value(d, "smart.overall_health"), "passed");
    }
}
