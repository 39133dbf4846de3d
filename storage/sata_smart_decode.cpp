/*
 * Decodes the ATA SMART data and threshold pages and the ATA registers carried in SCSI sense data,
 * and writes "smart." keys from the attributes. The two pages decode independently; the caller
 * merges thresholds into the attribute list before writeSmartAttributeKeys. That function writes
 * per-slot keys, named groups, a temperature and fixed summary keys. The sense parsers check the
 * given length before every byte they read.
 */
#include "storage/sata_smart_decode.h"

#include <algorithm>
#include <cstring>

#include "storage/hex_text.h"
#include "storage/smart_keys.h"
#include "storage/storage_text.h"

namespace storage_reader {

namespace {

// Ids 0 and 255 mark unused slots in both pages.
bool isEmptySlot(std::uint8_t id) { return id == 0 || id == 255; }

// The low byte of the raw value: 0x00000000012D gives 45.
std::string lowByte(std::uint64_t raw) { return std::to_string(raw & 0xFF); }

// Returns the first match in slot order, or null; later slots with the same id are never seen.
const SmartAttribute* firstWithId(const std::vector<SmartAttribute>& attributes, std::uint8_t id) {
    for (const SmartAttribute& a : attributes)
        if (a.id == id) return &a;
    return nullptr;
}

// The decoded value some attributes carry in the low byte of their raw value.
void setDecodedValue(DeviceInfo& info, const std::string& prefix, const SmartAttribute& attribute) {
    if (attribute.id == 190 || attribute.id == 194)
        info.setParameter(prefix + ".decoded_celsius", lowByte(attribute.raw));
    else if (attribute.id == 202 || attribute.id == 233)
        info.setParameter(prefix + ".decoded_percent", lowByte(attribute.raw));
}

}  // namespace

std::vector<SmartAttribute> decodeSmartAttributes(const SmartDataPage& page) {
    std::vector<SmartAttribute> attributes;
    for (const SmartAttributeSlot& slot : page.slots) {
        if (isEmptySlot(slot.id)) continue;
        SmartAttribute a;
        a.id = slot.id;
        a.flags = static_cast<std::uint16_t>(slot.flags[0] | (slot.flags[1] << 8));
        a.current = slot.current;
        a.worst = slot.worst;
        // The six raw bytes are little-endian and read from the top: bytes 10 27 00 00 00 00 give
        // 0x2710 = 10000, filling at most 48 bits.
        for (int i = 5; i >= 0; --i) a.raw = (a.raw << 8) | slot.raw[i];
        attributes.push_back(a);
    }
    return attributes;
}

std::map<std::uint8_t, std::uint8_t> decodeSmartThresholds(const SmartThresholdPage& page) {
    std::map<std::uint8_t, std::uint8_t> thresholds;
    // Map assignment overwrites, so a repeated id keeps the threshold of its last slot.
    for (const SmartThresholdSlot& slot : page.slots)
        if (!isEmptySlot(slot.id)) thresholds[slot.id] = slot.threshold;
    return thresholds;
}

std::optional<std::vector<SmartAttribute>> decodeSmartAttributes(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length < sizeof(SmartDataPage)) return std::nullopt;
    SmartDataPage page;
    // Copying into a local page means the buffer need not be aligned; extra bytes are ignored.
    std::memcpy(&page, data, sizeof page);
    return decodeSmartAttributes(page);
}

std::optional<std::map<std::uint8_t, std::uint8_t>> decodeSmartThresholds(const std::uint8_t* data,
                                                                           std::size_t length) {
    if (data == nullptr || length < sizeof(SmartThresholdPage)) return std::nullopt;
    SmartThresholdPage page;
    std::memcpy(&page, data, sizeof page);
    return decodeSmartThresholds(page);
}

std::optional<AtaReturnRegisters> ataRegistersFromSense(const std::uint8_t* sense, std::size_t length) {
    if (sense == nullptr || length < 8) return std::nullopt;
    // Dropping bit 7 leaves the response code in both sense formats.
    const std::uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x72 || responseCode == 0x73) {
        // Descriptor format: descriptors follow the 8-byte header, within the
        // additional sense length and the bytes actually written.
        const std::size_t end = std::min<std::size_t>(length, 8u + sense[7]);
        std::size_t at = 8;
        // Each descriptor is 2 bytes plus its own length byte, so at always advances by at least 2
        // and the walk ends.
        while (at + 2 <= end) {
            const std::uint8_t code = sense[at];
            const std::size_t size = 2u + sense[at + 1];
            // In the 14-byte descriptor, count is byte 5, lbaMid byte 9 and lbaHigh byte 11.
            if (code == 0x09 && size >= 14 && at + 14 <= end)  // ATA Status Return
                return AtaReturnRegisters{sense[at + 9], sense[at + 11], sense[at + 5]};
            at += size;
        }
        return std::nullopt;
    }
    if ((responseCode == 0x70 || responseCode == 0x71) && length >= 14) {
        // Fixed format with ATA PASS-THROUGH INFORMATION AVAILABLE: LBA (15:8)
        // and (23:16) in the command-specific information bytes.
        // The count register is the last byte of the information field.
        if (sense[12] == 0x00 && sense[13] == 0x1D) return AtaReturnRegisters{sense[10], sense[11], sense[6]};
    }
    return std::nullopt;
}

bool driveIsResting(const std::optional<AtaReturnRegisters>& registers, const std::uint8_t* sense,
                    std::size_t senseLength) {
    // When registers are present they decide alone: count 0xFF gives false even if the sense says
    // NOT READY.
    if (registers) return registers->count == 0x00 || registers->count == 0x01;
    if (sense == nullptr || senseLength < 3) return false;
    const std::uint8_t responseCode = sense[0] & 0x7F;
    // The sense key sits in byte 1 in descriptor format and byte 2 in fixed format; a response
    // code outside 70h..73h never counts.
    const std::uint8_t senseKey = (responseCode == 0x72 || responseCode == 0x73) ? sense[1] & 0x0F : sense[2] & 0x0F;
    constexpr std::uint8_t kNotReady = 0x02;
    return (responseCode >= 0x70 && responseCode <= 0x73) && senseKey == kNotReady;
}

std::string smartHealthVerdict(const std::optional<AtaReturnRegisters>& registers) {
    if (registers) {
        // Both registers must match one pair; any other combination, or no registers at all, gives
        // "unavailable".
        if (registers->lbaMid == 0x4F && registers->lbaHigh == 0xC2) return "passed";
        if (registers->lbaMid == 0xF4 && registers->lbaHigh == 0x2C) return "failed";
    }
    return kUnavailable;
}

void setDynamicSmartAttributeDetails(DeviceInfo& info, const SmartAttribute& attribute) {
    const SmartAttributeDefinition* definition = findSmartDefinition(attribute.id);
    // An unknown id gets a vendor_specific_<id> name before it is normalized.
    const std::string name = normalizeName(definition != nullptr ? std::string(definition->name)
                                                                 : "vendor_specific_" + std::to_string(attribute.id));
    // The same values go under the attribute's slot key and, for a known
    // attribute, under its name as well.
    const auto writeValues = [&](const std::string& prefix) {
        info.setParameter(prefix + ".flags", toHex(attribute.flags));
        info.setParameter(prefix + ".current", std::to_string(attribute.current));
        info.setParameter(prefix + ".worst", std::to_string(attribute.worst));
        info.setParameter(prefix + ".threshold", std::to_string(attribute.threshold));
        info.setParameter(prefix + ".raw", std::to_string(attribute.raw));
        setDecodedValue(info, prefix, attribute);
    };
    // The slot key is written for every attribute, so a repeated id writes the same keys again in
    // slot order.
    const std::string p = "smart.attribute_" + std::to_string(attribute.id);
    info.setParameter(p + ".name", name);
    writeValues(p);
    if (definition != nullptr) writeValues("smart." + name);
}

void writeSmartAttributeKeys(DeviceInfo& info, const std::vector<SmartAttribute>& attributes) {
    info.setParameter("smart.collection_status", "ok");
    info.setParameter("smart.attribute_count", std::to_string(attributes.size()));
    for (const SmartAttribute& attribute : attributes) setDynamicSmartAttributeDetails(info, attribute);

    // The named groups come from the first slot of each known id.
    for (const SmartAttributeDefinition& row : smartDefinitions()) {
        // Runs after the per-slot loop and writes raw, current, worst and threshold again for each
        // known name, taking them from its first slot.
        const SmartAttribute* a = firstWithId(attributes, row.id);
        if (a == nullptr) continue;
        const std::string q = std::string("smart.") + row.name;
        info.setParameter(q + ".raw", std::to_string(a->raw));
        info.setParameter(q + ".current", std::to_string(a->current));
        info.setParameter(q + ".worst", std::to_string(a->worst));
        info.setParameter(q + ".threshold", std::to_string(a->threshold));
    }

    if (const SmartAttribute* t = firstWithId(attributes, 194))
        info.setParameter("smart.temperature_celsius", lowByte(t->raw));
    // Id 190 fills the temperature only while the key still reads unavailable, so a 194 reading
    // found above keeps precedence.
    if (const SmartAttribute* airflow = firstWithId(attributes, 190)) {
        if (getParameterValue(info, "smart.temperature_celsius") == kUnavailable)
            info.setParameter("smart.temperature_celsius", lowByte(airflow->raw));
    }

    static const struct {
        const char* key;
        std::uint8_t id;
    } summaries[] = {{"smart.power_on_hours", 9},          {"smart.reallocated_sector_count", 5},
                     {"smart.pending_sector_count", 197},  {"smart.offline_uncorrectable", 198},
                     {"smart.reported_uncorrect", 187},    {"smart.power_cycle_count", 12},
                     {"smart.spin_retry_count", 10},       {"smart.crc_error_count", 199}};
    // Each summary key takes the raw value of the first slot with its id and is left unset when
    // the drive lacks that id.
    for (const auto& summary : summaries)
        if (const SmartAttribute* a = firstWithId(attributes, summary.id))
            info.setParameter(summary.key, std::to_string(a->raw));
}

}  // namespace storage_reader
