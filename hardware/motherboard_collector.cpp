// The motherboard record: firmware identification from the DMI folder, the
// host bridge of the chipset collector when the list holds one, the Super I/O
// and ACPI sensor chips that the thermal collector handed over, and a summary
// of their active alarms.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dmi_tables.h"
#include "hardware/motherboard_fold.h"
#include "hardware/dir_entries.h"
#include "hardware/sysfs_link.h"
#include "hardware/system_info.h"

namespace storage_reader {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPendingKind = "motherboard_hwmon_pending";

// The keys written as "unavailable" when the machine has no DMI folder at all.
const std::vector<std::string>& boardFields() {
    static const std::vector<std::string> fields = {"board_vendor", "board_name",  "board_version", "board_serial",
                                                    "sys_vendor",   "product_name", "bios_vendor",  "bios_version",
                                                    "bios_date",    "chassis_type", "chassis_type_name"};
    return fields;
}

void addDmiIdentity(DeviceInfo& record) {
    const fs::path dmi = dmiFolder();
    if (!pathExists(dmi)) {
        for (const std::string& f : boardFields()) record.setParameter("motherboard." + normalizeName(f), kUnavailable);
        return;
    }
    static const char* const kFiles[] = {"board_vendor", "board_name",   "board_version",   "board_serial",
                                         "board_asset_tag", "sys_vendor", "product_name",   "product_version",
                                         "bios_vendor",  "bios_version", "bios_date"};
    for (const char* f : kFiles) addFileIfExists(record, "motherboard." + normalizeName(f), dmi / f);
    const std::string chassis = readTextFile(dmi / "chassis_type");
    record.setParameter("motherboard.chassis_type", chassis.empty() ? kUnavailable : chassis);
    record.setParameter("motherboard.chassis_type_name", resolveChassisTypeName(chassis));
}

void addHostBridge(DeviceInfo& record, const std::vector<DeviceInfo>& devices) {
    const auto bridge = std::find_if(devices.begin(), devices.end(), [](const DeviceInfo& d) {
        return d.kind == "chipset" && getParameterValue(d, "chipset.class_name") == "host_bridge";
    });
    const bool found = bridge != devices.end();
    const std::pair<const char*, const char*> copies[] = {{"motherboard.chipset_vendor_id", "chipset.vendor_id"},
                                                          {"motherboard.chipset_device_id", "chipset.device_id"},
                                                          {"motherboard.chipset_vendor", "chipset.vendor_name"},
                                                          {"motherboard.chipset_name", "chipset.name"}};
    for (const auto& [to, from] : copies) {
        record.setParameter(to, found ? getParameterValue(*bridge, from) : kUnavailable);
    }
}

// Moves the hand-over entries out of the list, ACPI zones after the Super I/O chips.
std::vector<DeviceInfo> takePendingChips(std::vector<DeviceInfo>& devices) {
    std::vector<DeviceInfo> pending;
    std::vector<DeviceInfo> kept;
    kept.reserve(devices.size());
    for (DeviceInfo& d : devices) {
        (d.kind == kPendingKind ? pending : kept).push_back(std::move(d));
    }
    devices = std::move(kept);
    std::stable_sort(pending.begin(), pending.end(), handoverOrderBefore);
    return pending;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string decimal(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

// A limit flag of the primary chip ("motherboard.voltage.in6.alarm"), as
// opposed to a chassis-intrusion flag or an ACPI zone's flag.
bool isLimitFlag(const std::string& key) {
    static const char* const kinds[] = {"temperature", "fan", "voltage", "current", "power", "frequency"};
    for (const char* kind : kinds)
        if (startsWith(key, std::string("motherboard.") + kind + ".")) return true;
    return false;
}

// Every raised flag is listed in "motherboard.alarms" and counted in
// "motherboard.alarm_count". The class counts, which the rating reads, take in
// a limit flag only when the fold named its rail (companion ".label"): a flag
// of an unlabelled or unconnected input mirrors a firmware default, not a fault.
void summarizeAlarms(DeviceInfo& record) {
    std::string primary = getParameterValue(record, "motherboard.primary_chip_name");
    if (primary == kUnavailable) primary.clear();

    int voltage = 0, fan = 0, temp = 0, current = 0, power = 0, intrusion = 0;
    std::vector<std::string> alarms;
    for (const auto& [key, param] : record.parameters) {
        if (!endsWith(key, ".alarm")) continue;
        const std::string& value = param.value;
        if (!isRaisedAlarmFlag(value)) continue;
        const auto companion = record.parameters.find(key + ".chip");
        const std::string chip = companion != record.parameters.end() ? companion->second.value : primary;
        alarms.push_back((chip.empty() ? key : chip + "." + key) + "=" + value);
        if (isLimitFlag(key) && record.parameters.count(key + ".label") == 0) continue;
        if (contains(key, ".voltage")) {
            ++voltage;
        } else if (contains(key, ".fan")) {
            ++fan;
        } else if (contains(key, ".temperature") || contains(key, ".acpi_temperature")) {
            ++temp;
        } else if (contains(key, ".current")) {
            ++current;
        } else if (contains(key, ".power")) {
            ++power;
        } else if (contains(key, ".intrusion")) {
            ++intrusion;
        }
    }
    record.setParameter("motherboard.fan_alarm_count", decimal(fan));
    record.setParameter("motherboard.temp_alarm_count", decimal(temp));
    record.setParameter("motherboard.voltage_alarm_count", decimal(voltage));
    record.setParameter("motherboard.current_alarm_count", decimal(current));
    record.setParameter("motherboard.power_alarm_count", decimal(power));
    record.setParameter("motherboard.intrusion_alarm", decimal(intrusion));
    record.setParameter("motherboard.alarm_count", decimal(static_cast<int>(alarms.size())));
    record.setParameter("motherboard.alarms", join(alarms, ", "));
}

}  // namespace

void SystemInfoCollector::collectMotherboardInfo(std::vector<DeviceInfo>& devices) const {
    DeviceInfo record;
    record.kind = "motherboard";
    record.name = "system";
    addDmiIdentity(record);
    addHostBridge(record, devices);

    bool firstSuperioPending = true;
    std::vector<std::string> sensorChips;
    std::vector<std::string> secondaryChips;
    for (const DeviceInfo& chip : takePendingChips(devices)) {
        const auto kind = chip.parameters.find("_hwmon.kind");
        const auto dir = chip.parameters.find("_hwmon.dir");
        if (kind == chip.parameters.end() || dir == chip.parameters.end()) continue;
        // The hand-over entry holds the system path; read it under the configured root.
        const fs::path chipDir = rootfs::hostPath(dir->second.value);
        if (kind->second.value == "superio") {
            const bool secondary = !firstSuperioPending;
            fillSuperioIntoMotherboard(record, chipDir, chip.name, secondary);
            sensorChips.push_back(chip.name);
            if (secondary) secondaryChips.push_back(chip.name);
            firstSuperioPending = false;
        } else if (kind->second.value == "acpi") {
            fillAcpiThermalIntoMotherboard(record, chipDir, chip.name);
            sensorChips.push_back(chip.name);
        }
    }

    record.setParameter("motherboard.primary_chip_name", firstSuperioPending ? kUnavailable : sensorChips.front());
    record.setParameter("motherboard.sensor_chip_names", join(sensorChips, ", "));
    record.setParameter("motherboard.secondary_chip_names", join(secondaryChips, ", "));
    summarizeAlarms(record);
    devices.push_back(std::move(record));
}

}  // namespace storage_reader
