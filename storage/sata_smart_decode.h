#pragma once
// Pure decoding of SATA SMART answers into records: attribute slots, threshold
// slots, the returned ATA registers of SMART RETURN STATUS, and the "smart."
// keys written from them. No device access here.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/ata_smart_pages.h"
#include "storage/device_info.h"

namespace storage_reader {

struct SmartAttribute {
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint8_t current = 0;
    std::uint8_t worst = 0;
    std::uint64_t raw = 0;  // 48 bits used
    std::uint8_t threshold = 0;
};

// Non-empty slots in slot order, thresholds 0.
std::vector<SmartAttribute> decodeSmartAttributes(const SmartDataPage& page);
// Id -> threshold; a later slot with the same id wins.
std::map<std::uint8_t, std::uint8_t> decodeSmartThresholds(const SmartThresholdPage& page);

// Byte-buffer forms: nothing (std::nullopt) unless the buffer holds a whole page.
std::optional<std::vector<SmartAttribute>> decodeSmartAttributes(const std::uint8_t* data, std::size_t length);
std::optional<std::map<std::uint8_t, std::uint8_t>> decodeSmartThresholds(const std::uint8_t* data,
                                                                           std::size_t length);

// LBA mid and high and sector count registers returned by an ATA
// PASS-THROUGH command.
struct AtaReturnRegisters {
    std::uint8_t lbaMid = 0;
    std::uint8_t lbaHigh = 0;
    std::uint8_t count = 0;
};

// The registers from sense data: the ATA Status Return descriptor of
// descriptor-format sense, or the ATA information of fixed-format sense
// (ASC/ASCQ 00h/1Dh). Nothing when the sense data carries neither.
std::optional<AtaReturnRegisters> ataRegistersFromSense(const std::uint8_t* sense, std::size_t length);

// Whether the answer to CHECK POWER MODE says the drive rests: its count
// register 00h (standby) or 01h (standby, ACS-3), or sense NOT READY (a drive
// in sleep answers nothing but a reset). Such a drive is left alone: any SMART
// command would spin it up.
bool driveIsResting(const std::optional<AtaReturnRegisters>& registers, const std::uint8_t* sense,
                    std::size_t senseLength);

// "passed" (4Fh/C2h), "failed" (F4h/2Ch), else "unavailable".
std::string smartHealthVerdict(const std::optional<AtaReturnRegisters>& registers);

// Writes the keys of one attribute under "smart.attribute_<id>" and, for a
// known id, under "smart.<name>".
void setDynamicSmartAttributeDetails(DeviceInfo& info, const SmartAttribute& attribute);

// Everything one successful SMART READ DATA yields: collection status, count,
// per-attribute keys, named and summary keys. Thresholds already applied.
void writeSmartAttributeKeys(DeviceInfo& info, const std::vector<SmartAttribute>& attributes);

}  // namespace storage_reader
