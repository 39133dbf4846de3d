#pragma once
// Byte layouts of the ATA SMART pages and the ATA PASS-THROUGH (16) command
// blocks that ask for them. All fields are byte arrays: no padding, no
// alignment, so a page can be copied straight out of a 512-byte buffer.
#include <array>
#include <cstdint>

namespace storage_reader {

constexpr std::size_t kSmartPageSize = 512;
constexpr std::size_t kSmartSlotCount = 30;

// One 12-byte attribute slot of the SMART READ DATA page.
struct SmartAttributeSlot {
    std::uint8_t id;         // 0 and 255 mark an empty slot
    std::uint8_t flags[2];   // little-endian
    std::uint8_t current;    // normalised value
    std::uint8_t worst;
    std::uint8_t raw[6];     // little-endian, byte 0 lowest
    std::uint8_t reserved;
};
static_assert(sizeof(SmartAttributeSlot) == 12, "SMART attribute slot is 12 bytes");

struct SmartDataPage {
    std::uint8_t revision[2];
    SmartAttributeSlot slots[kSmartSlotCount];  // bytes 2-361
    std::uint8_t rest[150];                     // offline status, capabilities, checksum
};
static_assert(sizeof(SmartDataPage) == kSmartPageSize, "SMART data page is 512 bytes");

// One 12-byte slot of the SMART READ THRESHOLDS page.
struct SmartThresholdSlot {
    std::uint8_t id;
    std::uint8_t threshold;
    std::uint8_t reserved[10];
};
static_assert(sizeof(SmartThresholdSlot) == 12, "SMART threshold slot is 12 bytes");

struct SmartThresholdPage {
    std::uint8_t revision[2];
    SmartThresholdSlot slots[kSmartSlotCount];
    std::uint8_t rest[150];
};
static_assert(sizeof(SmartThresholdPage) == kSmartPageSize, "SMART threshold page is 512 bytes");

using AtaCommandBlock = std::array<std::uint8_t, 16>;

// ATA PASS-THROUGH (16): 85h, protocol PIO data-in (08h), transfer from the
// device with the length in blocks from the sector count (0Eh), feature = SMART
// sub-command, count 1, LBA mid 4Fh, LBA high C2h, command B0h (SMART).
constexpr AtaCommandBlock kSmartReadDataCdb = {0x85, 0x08, 0x0E, 0x00, 0xD0, 0x00, 0x01, 0x00,
                                               0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
constexpr AtaCommandBlock kSmartReadThresholdsCdb = {0x85, 0x08, 0x0E, 0x00, 0xD1, 0x00, 0x01, 0x00,
                                                     0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
// SMART RETURN STATUS, non-data (06h), with CK_COND (byte 2 bit 5) so that the
// translation layer hands back the ATA registers that carry the verdict.
constexpr AtaCommandBlock kSmartReturnStatusCdb = {0x85, 0x06, 0x20, 0x00, 0xDA, 0x00, 0x00, 0x00,
                                                   0x00, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};

// CHECK POWER MODE (E5h), non-data, with CK_COND: the sector count register
// that comes back tells standby (00h), idle (80h) or active (FFh) without
// spinning the drive up.
constexpr AtaCommandBlock kCheckPowerModeCdb = {0x85, 0x06, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE5, 0x00};

}  // namespace storage_reader
