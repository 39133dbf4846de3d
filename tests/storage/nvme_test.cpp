// NVMe health reader against a fake transport: the admin commands sent, the
// keys decoded from identify pages and the health log, the identify cache and
// the size rules for out-of-range MDTS and LBA data sizes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "app/clock.h"
#include "fake_drive_transport.h"
#include "storage/linux_ioctl_collectors.h"
#include "storage/nvme_decode.h"

namespace sr = storage_reader;
using namespace storage_test;

namespace {

// Returns a key's stored text. Keys never set read as an empty string, while keys the reader seeds
// read "unavailable".
std::string value(const sr::DeviceInfo& d, const std::string& key) { return sr::getParameterValue(d, key); }

// Builds a 512-byte health log with each counter at its NVMe offset and a distinct value, so a key
// read from the wrong offset shows up as a wrong number. Temperatures are in kelvin and the reader
// subtracts 273, so 310 reads as 37.
Bytes healthLog() {
    Bytes log(512, 0);
    log[0] = 0x12;                  // critical warnings
    putLe(log, 1, 310, 2);          // composite 310 K
    log[3] = 100;
    log[4] = 10;
    log[5] = 3;
    putLe(log, 32, 123456789, 8);
    // Offset 40 is the upper eight bytes of the 16-byte counter that starts at 32; the expected
    // key stays 123456789.
    putLe(log, 40, 1, 8);           // upper half of data units read: ignored
    putLe(log, 48, 987654321, 8);
    putLe(log, 64, 1111, 8);
    putLe(log, 80, 2222, 8);
    putLe(log, 96, 33, 8);
    putLe(log, 112, 44, 8);
    putLe(log, 128, 5555, 8);
    putLe(log, 144, 66, 8);
    // The buffer is already zero here; this line states outright the zero media-error count that
    // the decode test expects.
    putLe(log, 160, 0, 8);
    putLe(log, 176, 7, 8);
    putLe(log, 192, 8, 4);
    putLe(log, 196, 9, 4);
    // Sensors 1 to 8 are 2-byte kelvin values from offset 200. 250 K gives -23 and 320 K at 204
    // (sensor 3) gives 47, while a zero sensor, such as 2 here and 4 to 8, reads "unavailable".
    putLe(log, 200, 250, 2);        // sensor 1: 250 K
    putLe(log, 202, 0, 2);          // sensor 2: none
    putLe(log, 204, 320, 2);
    // Offsets 216 to 228 hold the two thermal-management transition counts and then their total
    // times, which the expected keys read as 11, 12, 13 and 14 in that order.
    putLe(log, 216, 11, 4);
    putLe(log, 220, 12, 4);
    putLe(log, 224, 13, 4);
    putLe(log, 228, 14, 4);
    return log;
}

// Fixture with one fake NVMe node at /dev/nvme0n1 that answers identify controller, identify
// namespace and the health log from canned pages.
class Nvme : public ::testing::Test {
protected:
    void SetUp() override {
        // The reader keeps identify data across calls. An empty inventory list drops every cached
        // entry, so no test sees pages cached by an earlier one.
        sr::forgetDriveHealthCaches({});
        info.name = "nvme0n1";
        info.id = "/dev/nvme0n1";
        ControllerFields c;
        c.model = "Example SSD";
        FakeDrive& drive = fake.drives["/dev/nvme0n1"];
        // Only the model is set; the other ControllerFields defaults produce the serial, firmware,
        // ids and NQN expected in the decode test.
        drive.nvme[kIdentifyControllerKey] = identifyControllerPage(c);
        // 8 blocks of 512 bytes in format 0; format 1 has 4096-byte blocks.
        drive.nvme[kIdentifyNamespaceKey] =
            identifyNamespacePage(8, 6, 4, 0x1A, 1, 0x00, {{0, 9}, {8, 12}});
        drive.nvme[kHealthLogKey] = healthLog();
    }
    // Clearing again keeps identify data cached by this fixture out of the tests that do not use
    // it.
    void TearDown() override { sr::forgetDriveHealthCaches({}); }

    // The reader measures cache expiry on this clock; the caching tests move time only through
    // advanceMs.
    clockseam::FakeClock clock;
    FakeDriveTransport fake;
    sr::DeviceInfo info;
};

}  // namespace

// The reader opens the node once, sends identify controller (CNS 1, nsid 0), identify namespace
// (CNS 0, nsid 1) and Get Log Page for log 2 over all namespaces, then closes it. cdw10 0x007F0002
// puts log id 2 in the low byte and 127 in the zero-based dword count: 128 dwords = 512 bytes,
// which matches the buffer length.
TEST_F(Nvme, SendsIdentifyAndHealthLogCommands) {
    sr::collectNvmeInfo(info, fake);
    ASSERT_EQ(fake.opened, std::vector<std::string>{"/dev/nvme0n1"});
    // Non-blocking: a node that is not what it claims (a FIFO) must not hang the cycle.
    EXPECT_EQ(fake.openFlags[0] & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(fake.admin.size(), 3u);
    const struct {
        std::uint8_t opcode;
        std::uint32_t nsid, cdw10, len;
    } expected[] = {{0x06, 0, 1, 4096}, {0x06, 1, 0, 4096}, {0x02, 0xFFFFFFFFu, 0x007F0002u, 512}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fake.admin[i].opcode, expected[i].opcode) << i;
        EXPECT_EQ(fake.admin[i].nsid, expected[i].nsid) << i;
        EXPECT_EQ(fake.admin[i].cdw10, expected[i].cdw10) << i;
        EXPECT_EQ(fake.admin[i].dataLen, expected[i].len) << i;
        EXPECT_TRUE(fake.admin[i].hasBuffer) << i;
    }
    // Zero open handles means the descriptor was closed on the success path.
    EXPECT_EQ(fake.openHandles, 0);
}

// The fixture's namespace page holds 8, 6 and 4 blocks in format 0, whose size exponent is 9.
// Size, capacity and utilization are therefore 8·512 = 4096, 6·512 = 3072 and 4·512 = 2048. The
// format count field 1 is zero-based and reads as 2.
TEST_F(Nvme, DecodesIdentifyAndHealthLog) {
    sr::collectNvmeInfo(info, fake);
    const std::pair<const char*, const char*> expected[] = {
        {"nvme.model_number", "Example SSD"},
        {"nvme.serial_number", "S5H7NS0N123456"},
        {"nvme.firmware_revision", "2B2QEXM7"},
        {"nvme.vendor_id", "0x144D"},
        {"nvme.subsystem_vendor_id", "0x144D"},
        {"nvme.ieee_oui", "38:25:00"},
        {"nvme.controller_id", "6"},
        {"nvme.nvme_version", "1.4.0"},
        {"nvme.subnqn", "nqn.2014.08.org.nvmexpress:144d144dS5H7NS0N123456"},
        {"nvme.number_of_namespaces", "1"},
        {"nvme.max_data_transfer_size_bytes", "2097152"},
        {"nvme.namespace_size_bytes", "4096"},
        {"nvme.namespace_capacity_bytes", "3072"},
        {"nvme.namespace_utilization_bytes", "2048"},
        {"nvme.namespace_features", "0x1A"},
        {"nvme.lba_format_count", "2"},
        {"nvme.formatted_lba_size_bytes", "512"},
        {"nvme.metadata_size_bytes", "0"},
        {"nvme.temperature_celsius", "37"},
        {"nvme.critical_warnings", "0x12"},
        {"nvme.available_spare", "100"},
        {"nvme.available_spare_threshold", "10"},
        {"nvme.percentage_used", "3"},
        {"nvme.data_units_read", "123456789"},
        {"nvme.data_units_written", "987654321"},
        {"nvme.host_reads", "1111"},
        {"nvme.host_writes", "2222"},
        {"nvme.controller_busy_time_minutes", "33"},
        {"nvme.power_cycles", "44"},
        {"nvme.power_on_hours", "5555"},
        {"nvme.unsafe_shutdowns", "66"},
        {"nvme.media_errors", "0"},
        {"nvme.error_log_entries", "7"},
        {"nvme.warning_composite_temperature_time_minutes", "8"},
        {"nvme.critical_composite_temperature_time_minutes", "9"},
        {"nvme.temperature_sensor_1_celsius", "-23"},
        {"nvme.temperature_sensor_2_celsius", "unavailable"},
        {"nvme.temperature_sensor_3_celsius", "47"},
        {"nvme.temperature_sensor_8_celsius", "unavailable"},
        {"nvme.thermal_management_temp_1_transition_count", "11"},
        {"nvme.thermal_management_temp_2_transition_count", "12"},
        {"nvme.total_time_for_thermal_management_temp_1_seconds", "13"},
        {"nvme.total_time_for_thermal_management_temp_2_seconds", "14"},
    };
    for (const auto& [key, v] : expected) EXPECT_EQ(value(info, key), v) << key;
    // 47 is the reader's full key set, the same count written when the node cannot be opened, so
    // decoding adds no keys beyond the defaults.
    EXPECT_EQ(info.parameters.size(), 47u);
}

// MDTS is a power of two in 4096-byte units here: 4096 << 1 = 8192. Version 0 reads "unavailable",
// the model keeps its leading blanks and the vendor id prints as four hex digits.
TEST(NvmeDecode, FieldRules) {
    // Version 0, MDTS 1, model with leading blanks, vendor id 1.
    ControllerFields c;
    c.version = 0;
    c.mdts = 1;
    c.vid = 0x1;
    c.model = "  Lead";
    sr::DeviceInfo d;
    const Bytes page = identifyControllerPage(c);
    // True means the full 4096-byte page was accepted.
    ASSERT_TRUE(sr::writeNvmeControllerKeys(d, page.data(), page.size()));
    EXPECT_EQ(value(d, "nvme.nvme_version"), "unavailable");
    EXPECT_EQ(value(d, "nvme.max_data_transfer_size_bytes"), "8192");
    EXPECT_EQ(value(d, "nvme.model_number"), "  Lead");
    EXPECT_EQ(value(d, "nvme.vendor_id"), "0x0001");

    // MDTS 0 leaves the key alone; MDTS too large for 64 bits is unavailable.
    c.mdts = 0;
    // MDTS 0 writes nothing, so a value set earlier survives.
    sr::DeviceInfo keep;
    keep.setParameter("nvme.max_data_transfer_size_bytes", "old");
    sr::writeNvmeControllerKeys(keep, identifyControllerPage(c).data(), 4096);
    EXPECT_EQ(value(keep, "nvme.max_data_transfer_size_bytes"), "old");
    // 4096 << 51 = 2^63 is the largest value that fits in 64 bits, so 52 and above read
    // "unavailable".
    for (std::uint8_t mdts : {51, 52, 64, 200, 255}) {
        c.mdts = mdts;
        sr::DeviceInfo m;
        sr::writeNvmeControllerKeys(m, identifyControllerPage(c).data(), 4096);
        EXPECT_EQ(value(m, "nvme.max_data_transfer_size_bytes"),
                  mdts == 51 ? std::to_string(1ULL << 63) : std::string("unavailable"))
            << int(mdts);
    }

    // FLBAS 0x11 selects format 1 (4096-byte blocks, 8 bytes of metadata).
    sr::DeviceInfo ns;
    // The low four bits of FLBAS pick format 1, whose exponent 12 gives 4096-byte blocks with 8
    // bytes of metadata: 8 blocks · 4096 = 32768. The count field 0 reads as 1.
    sr::writeNvmeNamespaceKeys(ns, identifyNamespacePage(8, 8, 8, 0, 0, 0x11, {{0, 9}, {8, 12}}).data(), 4096);
    EXPECT_EQ(value(ns, "nvme.lba_format_count"), "1");
    EXPECT_EQ(value(ns, "nvme.formatted_lba_size_bytes"), "4096");
    EXPECT_EQ(value(ns, "nvme.metadata_size_bytes"), "8");
    EXPECT_EQ(value(ns, "nvme.namespace_size_bytes"), "32768");

    // Out-of-range LBA data sizes and overflowing products.
    const struct {
        std::uint64_t blocks;
        std::uint8_t lbads;
        std::string size;
        std::string formatted;
    } cases[] = {
        {8, 0, "unavailable", "unavailable"},       {8, 8, "unavailable", "unavailable"},
        {8, 64, "unavailable", "unavailable"},      {8, 255, "unavailable", "unavailable"},
        {UINT64_MAX, 9, "unavailable", "512"},      {1ULL << 40, 12, std::to_string(1ULL << 52), "4096"},
    };
    for (const auto& t : cases) {
        sr::DeviceInfo n;
        sr::writeNvmeNamespaceKeys(n, identifyNamespacePage(t.blocks, 0, 0, 0, 0, 0, {{0, t.lbads}}).data(), 4096);
        EXPECT_EQ(value(n, "nvme.namespace_size_bytes"), t.size) << int(t.lbads);
        EXPECT_EQ(value(n, "nvme.formatted_lba_size_bytes"), t.formatted) << int(t.lbads);
    }

    // A truncated page writes nothing.
    sr::DeviceInfo none;
    // A length one short of 4096 or 512, or 100 for a namespace page, makes each writer return
    // false before it touches the DeviceInfo.
    EXPECT_FALSE(sr::writeNvmeControllerKeys(none, page.data(), 4095));
    EXPECT_FALSE(sr::writeNvmeNamespaceKeys(none, page.data(), 100));
    EXPECT_FALSE(sr::writeNvmeHealthKeys(none, page.data(), 511));
    EXPECT_TRUE(none.parameters.empty());
}

// Identify is resent only once 600 seconds have passed, two commands at a time (2, then 4). The
// health log is read on every call (1, 2, 3). At 599 s the cached pages are still decoded into
// keys.
TEST_F(Nvme, IdentifyCachedFor600SecondsHealthReadEveryCall) {
    sr::collectNvmeInfo(info, fake);
    clock.advanceMs(599 * 1000);
    sr::collectNvmeInfo(info, fake);
    EXPECT_EQ(fake.adminCount(0x06), 2u);
    EXPECT_EQ(fake.adminCount(0x02), 2u);
    clock.advanceMs(1000);
    sr::collectNvmeInfo(info, fake);
    EXPECT_EQ(fake.adminCount(0x06), 4u);
    EXPECT_EQ(fake.adminCount(0x02), 3u);
    EXPECT_EQ(value(info, "nvme.model_number"), "Example SSD");  // cached data still written
}

// The cache remembers the device.serial it was filled under. A different serial forces both
// identify commands again with no time passing, and the new model is decoded.
TEST_F(Nvme, CachedIdentifyDroppedWhenTheDriveChanges) {
    info.setParameter("device.serial", "A");
    sr::collectNvmeInfo(info, fake);
    ControllerFields other;
    other.model = "Other Drive";
    fake.drives["/dev/nvme0n1"].nvme[kIdentifyControllerKey] = identifyControllerPage(other);
    info.setParameter("device.serial", "B");
    sr::collectNvmeInfo(info, fake);
    EXPECT_EQ(value(info, "nvme.model_number"), "Other Drive");
    EXPECT_EQ(fake.adminCount(0x06), 4u);
}

// /dev/nvme9n1 has no fake drive, so open fails; the reader still writes its 47 default keys and
// sends no admin command.
TEST_F(Nvme, FailuresKeepEarlierValues) {
    // Cannot open: defaults only, nothing sent.
    sr::DeviceInfo missing;
    missing.id = "/dev/nvme9n1";
    sr::collectNvmeInfo(missing, fake);
    EXPECT_EQ(missing.parameters.size(), 47u);
    EXPECT_TRUE(fake.admin.empty());

    // Namespace identify fails: no namespace key, both identifies repeated next time.
    fake.drives["/dev/nvme0n1"].nvme.erase(kIdentifyNamespaceKey);
    // With the namespace identify missing, the earlier namespace key survives and the controller
    // keys are still written. Nothing is cached, so the second call resends both identifies (2 + 2
    // = 4).
    sr::DeviceInfo d = info;
    d.setParameter("nvme.namespace_size_bytes", "4000");
    sr::collectNvmeInfo(d, fake);
    EXPECT_EQ(value(d, "nvme.namespace_size_bytes"), "4000");
    EXPECT_EQ(value(d, "nvme.model_number"), "Example SSD");
    sr::collectNvmeInfo(d, fake);
    EXPECT_EQ(fake.adminCount(0x06), 4u);

    // Health log fails: no health key written; composite 0 leaves the key.
    fake.drives["/dev/nvme0n1"].nvme.erase(kHealthLogKey);
    // Without a health log, the health keys keep their defaults. A composite of 0 K counts as no
    // reading and leaves the earlier 40 in place, yet the call still returns true.
    sr::DeviceInfo h = info;
    sr::collectNvmeInfo(h, fake);
    EXPECT_EQ(value(h, "nvme.power_on_hours"), "unavailable");
    Bytes cold = healthLog();
    putLe(cold, 1, 0, 2);
    h.setParameter("nvme.temperature_celsius", "40");
    ASSERT_TRUE(sr::writeNvmeHealthKeys(h, cold.data(), cold.size()));
    EXPECT_EQ(value(h, "nvme.temperature_celsius"), "40");
}
