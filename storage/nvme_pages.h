/*
 * Fixes the byte layouts and command constants for the three NVMe admin answers the reader
 * decodes. The reader passes these structs as command buffers, and the decoder reads their
 * multi-byte fields through le16, le32 and le64. The static_asserts pin the total sizes and the
 * key offsets. A miscounted reserved array therefore fails the build rather than shifting the
 * fields that follow it.
 */
#pragma once
// Byte layouts of the NVMe admin answers the health reader uses: Identify
// Controller, Identify Namespace and the SMART / Health Information log page.
// Multi-byte fields are little-endian byte arrays read with the helpers below,
// so the structs have no padding and copy straight out of the buffers.
#include <cstddef>
#include <cstdint>

namespace storage_reader {

// The reader passes sizeof of each struct as the transfer length, and the asserts tie those sizes
// to these constants.
constexpr std::size_t kNvmeIdentifySize = 4096;
constexpr std::size_t kNvmeHealthLogSize = 512;

constexpr std::uint8_t kNvmeOpcodeIdentify = 0x06;
constexpr std::uint8_t kNvmeOpcodeGetLogPage = 0x02;
// CNS values go in command dword 10 of an Identify: 1 asks for the controller, 0 for the namespace
// named by the nsid.
constexpr std::uint32_t kNvmeCnsController = 1;
constexpr std::uint32_t kNvmeCnsNamespace = 0;
// The broadcast namespace id, used to ask for the health log of the whole controller.
constexpr std::uint32_t kNvmeAllNamespaces = 0xFFFFFFFFu;
// Log identifier 2 (SMART / Health Information), 128 dwords (NUMDL = 127).
constexpr std::uint32_t kNvmeHealthLogCdw10 = 0x007F0002u;

struct NvmeIdentifyController {
    std::uint8_t vid[2];          // 0
    std::uint8_t ssvid[2];        // 2
    std::uint8_t sn[20];          // 4
    std::uint8_t mn[40];          // 24
    std::uint8_t fr[8];           // 64
    std::uint8_t rab;             // 72
    std::uint8_t ieee[3];         // 73
    std::uint8_t cmic;            // 76
    std::uint8_t mdts;            // 77
    std::uint8_t cntlid[2];       // 78
    std::uint8_t ver[4];          // 80
    // Sizes the gap so that nn lands at 84 + 432 = 516.
    std::uint8_t reserved84[432];
    std::uint8_t nn[4];           // 516
    std::uint8_t reserved520[248];
    std::uint8_t subnqn[256];     // 768
    std::uint8_t reserved1024[3072];
};
static_assert(sizeof(NvmeIdentifyController) == kNvmeIdentifySize, "Identify Controller is 4096 bytes");
static_assert(offsetof(NvmeIdentifyController, mdts) == 77, "MDTS at byte 77");
static_assert(offsetof(NvmeIdentifyController, nn) == 516, "NN at byte 516");
static_assert(offsetof(NvmeIdentifyController, subnqn) == 768, "SUBNQN at byte 768");

struct NvmeLbaFormat {
    std::uint8_t ms[2];  // metadata size
    // lbads is the log2 of the block size: 9 means 512 bytes.
    std::uint8_t lbads;  // LBA data size, power of two
    std::uint8_t rp;
};
static_assert(sizeof(NvmeLbaFormat) == 4, "LBA format descriptor is 4 bytes");

struct NvmeIdentifyNamespace {
    std::uint8_t nsze[8];         // 0
    std::uint8_t ncap[8];         // 8
    std::uint8_t nuse[8];         // 16
    std::uint8_t nsfeat;          // 24
    std::uint8_t nlbaf;           // 25
    std::uint8_t flbas;           // 26
    std::uint8_t reserved27[101];
    // Sixteen 4-byte descriptors fill bytes 128 to 191 and are indexed by the low nibble of flbas.
    NvmeLbaFormat lbaf[16];       // 128
    std::uint8_t reserved192[3904];
};
static_assert(sizeof(NvmeIdentifyNamespace) == kNvmeIdentifySize, "Identify Namespace is 4096 bytes");
static_assert(offsetof(NvmeIdentifyNamespace, lbaf) == 128, "LBA formats at byte 128");

struct NvmeHealthLog {
    std::uint8_t criticalWarning;           // 0
    std::uint8_t compositeTemperature[2];   // 1, kelvin
    std::uint8_t availableSpare;            // 3
    std::uint8_t availableSpareThreshold;   // 4
    std::uint8_t percentageUsed;            // 5
    std::uint8_t reserved6[26];
    // 16-byte counters, little-endian like every other multi-byte field here.
    std::uint8_t dataUnitsRead[16];         // 32
    std::uint8_t dataUnitsWritten[16];      // 48
    std::uint8_t hostReads[16];             // 64
    std::uint8_t hostWrites[16];            // 80
    std::uint8_t controllerBusyTime[16];    // 96
    std::uint8_t powerCycles[16];           // 112
    std::uint8_t powerOnHours[16];          // 128
    std::uint8_t unsafeShutdowns[16];       // 144
    std::uint8_t mediaErrors[16];           // 160
    std::uint8_t errorLogEntries[16];       // 176
    std::uint8_t warningTemperatureTime[4]; // 192
    std::uint8_t criticalTemperatureTime[4];// 196
    std::uint8_t temperatureSensor[8][2];   // 200, kelvin
    std::uint8_t thermalTemp1Transitions[4];// 216
    std::uint8_t thermalTemp2Transitions[4];// 220
    std::uint8_t thermalTemp1Time[4];       // 224
    std::uint8_t thermalTemp2Time[4];       // 228
    std::uint8_t reserved232[280];
};
static_assert(sizeof(NvmeHealthLog) == kNvmeHealthLogSize, "health log page is 512 bytes");
static_assert(offsetof(NvmeHealthLog, dataUnitsRead) == 32, "data units read at byte 32");
static_assert(offsetof(NvmeHealthLog, temperatureSensor) == 200, "sensors at byte 200");
static_assert(offsetof(NvmeHealthLog, thermalTemp2Time) == 228, "thermal time 2 at byte 228");

// Values are assembled byte by byte, so the result is the same on hosts of either endianness:
// bytes 34 12 give 0x1234.
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Low dword first: bytes 0..3 form the low half and bytes 4..7 the high half.
inline std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace storage_reader
