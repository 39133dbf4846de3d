// Thermal collector: thermal zones, then hardware-monitor chips. Motherboard
// sensor chips (Super I/O) and the ACPI thermal chip are handed over to the
// motherboard collector as "motherboard_hwmon_pending" entries.
#include <set>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/hwmon_files.h"
#include "hardware/superio_detect.h"
#include "hardware/system_info.h"

namespace storage_reader {

namespace {

namespace fs = std::filesystem;

const char* const kThermalRoot = "/sys/class/thermal";
const char* const kHwmonRoot = "/sys/class/hwmon";

DeviceInfo thermalZoneRecord(const DirEntry& zone) {
    DeviceInfo record;
    record.kind = "thermal_zone";
    record.name = zone.name;
    addFileIfExists(record, "thermal.type", zone.path / "type");
    addFileIfExists(record, "thermal.temp_millicelsius", zone.path / "temp");
    addFileIfExists(record, "thermal.mode", zone.path / "mode");
    addFileIfExists(record, "thermal.policy", zone.path / "policy");
    for (const DirEntry& file : listDirectory(zone.path))
        if (startsWith(file.name, "trip_point_")) addFileIfExists(record, "thermal." + file.name, file.path);
    return record;
}

void setIfNotEmpty(DeviceInfo& device, const std::string& key, const fs::path& file) {
    const std::string text = readTextFile(file);
    if (!text.empty()) device.setParameter(key, text);
}

DeviceInfo hwmonRecord(const DirEntry& chip, const std::string& chipName) {
    DeviceInfo record;
    record.kind = "hwmon";
    record.name = chip.name;
    record.setParameter("hwmon.name", chipName.empty() ? kUnavailable : chipName);
    std::set<std::string> stemsSeen;
    for (const DirEntry& file : listDirectory(chip.path)) {
        const std::string& name = file.name;
        if (const auto input = describeHwmonInputFile(name)) {
            setIfNotEmpty(record, "hwmon." + name, file.path);
            if (stemsSeen.insert(input->stem).second) {
                addLabeledHwmonValue(record, "hwmon", input->valueKind, chip.path, name, "");
                addLabeledHwmonLimits(record, "hwmon", input->limitKind, input->stem, chip.path);
            }
        } else if (startsWith(name, "intrusion") && name.find("_alarm") != std::string::npos) {
            addFileIfExists(record, "hwmon.intrusion." + name.substr(0, name.find("_alarm")) + ".alarm", file.path);
        } else if (startsWith(name, "cpu") && name.find("_vid") != std::string::npos) {
            setIfNotEmpty(record, "hwmon.vrm." + name, file.path);
        } else if (name == "beep_enable" || name == "pname" || name == "vrm" || name == "vrdhot") {
            setIfNotEmpty(record, "hwmon." + name, file.path);
        }
    }
    return record;
}

}  // namespace

void SystemInfoCollector::collectThermalInfo(std::vector<DeviceInfo>& devices) const {
    const std::string thermalRoot = rootfs::hostPath(kThermalRoot);
    if (pathExists(thermalRoot))
        for (const DirEntry& zone : listDirectory(thermalRoot))
            if (startsWith(zone.name, "thermal_zone")) devices.push_back(thermalZoneRecord(zone));

    const std::string hwmonRoot = rootfs::hostPath(kHwmonRoot);
    if (!pathExists(hwmonRoot)) return;
    // Chips in the numeric order of their hwmonN names, the kernel's order of
    // registration: the first Super I/O chip becomes the motherboard's primary
    // chip on every file system, not the one a listing happens to give first.
    for (const DirEntry& chip : listDirectory(hwmonRoot)) {
        const std::string chipName = readTextFile(chip.path / "name");
        const bool superio = isSuperioChip(chip.path, chipName);
        if (superio || chipName == "acpitz" || chipName == "acpi") {
            DeviceInfo pending;
            pending.kind = "motherboard_hwmon_pending";
            pending.name = chipName;
            pending.setParameter("_hwmon.kind", superio ? "superio" : "acpi");
            // The system path, not the one on disk: readers map it through the root again.
            pending.setParameter("_hwmon.dir", std::string(kHwmonRoot) + "/" + chip.name);
            devices.push_back(std::move(pending));
        } else {
            devices.push_back(hwmonRecord(chip, chipName));
        }
    }
}

}  // namespace storage_reader
