#include "hardware/motherboard_fold.h"

#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/hwmon_files.h"

namespace storage_reader {

namespace {

bool isAcpiEntry(const DeviceInfo& entry) {
    const auto it = entry.parameters.find("_hwmon.kind");
    return it != entry.parameters.end() && it->second.value == "acpi";
}

void setIfNotEmpty(DeviceInfo& device, const std::string& key, const std::string& text) {
    if (!text.empty()) device.setParameter(key, text);
}

}  // namespace

bool handoverOrderBefore(const DeviceInfo& a, const DeviceInfo& b) { return !isAcpiEntry(a) && isAcpiEntry(b); }

void fillSuperioIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                const std::string& chipName, bool secondary) {
    const std::string suffix = secondary ? "_" + chipName : std::string();
    motherboard.setParameter("motherboard." + chipName + ".name", chipName);
    motherboard.setParameter("motherboard." + chipName + ".chip", chipName);
    if (!secondary) motherboard.setParameter("motherboard.name", chipName);

    for (const DirEntry& entry : listDirectory(chipDir)) {
        const std::string& name = entry.name;
        if (const auto input = describeHwmonInputFile(name)) {
            addLabeledHwmonValue(motherboard, "motherboard", input->valueKind + suffix, chipDir, name, chipName);
            // Limit keys only for the primary chip: a secondary chip's keys would
            // need their own kind word, and its alarms would count twice.
            if (!secondary) addLabeledHwmonLimits(motherboard, "motherboard", input->limitKind, input->stem, chipDir);
        } else if (startsWith(name, "intrusion") && name.find("_alarm") != std::string::npos) {
            const std::string key =
                "motherboard.intrusion" + suffix + "." + name.substr(0, name.find("_alarm")) + ".alarm";
            addFileIfExists(motherboard, key, entry.path);
            motherboard.setParameter(key + ".chip", chipName);
        } else if (startsWith(name, "cpu") && name.find("_vid") != std::string::npos) {
            const std::string text = readTextFile(entry.path);
            if (!text.empty()) {
                const std::string key = "motherboard.vrm" + suffix + "." + name;
                motherboard.setParameter(key, text);
                motherboard.setParameter(key + ".chip", chipName);
            }
        } else if (name == "beep_enable") {
            setIfNotEmpty(motherboard, "motherboard.beep_enable" + suffix, readTextFile(entry.path));
        } else if (name == "pname" || name == "vrm" || name == "vrdhot") {
            setIfNotEmpty(motherboard, "motherboard." + name + suffix, readTextFile(entry.path));
        } else if (name == "alarms") {
            const std::string text = readTextFile(entry.path);
            if (!text.empty()) {
                motherboard.setParameter("motherboard.alarms" + suffix, text);
                motherboard.setParameter("motherboard.alarms" + suffix + ".chip", chipName);
            }
        }
    }

    for (int n = 1; n <= 3; ++n) {
        const std::string pwm = "pwm" + std::to_string(n);
        const std::string key = "motherboard.fan" + suffix + "." + pwm;
        addFileIfExists(motherboard, key, chipDir / pwm);
        addFileIfExists(motherboard, key + ".enable", chipDir / (pwm + "_enable"));
        addFileIfExists(motherboard, key + ".freq", chipDir / (pwm + "_freq"));
        addFileIfExists(motherboard, key + ".auto_channels_temp", chipDir / (pwm + "_auto_channels_temp"));
    }
}

void fillAcpiThermalIntoMotherboard(DeviceInfo& motherboard, const std::filesystem::path& chipDir,
                                    const std::string& chipName) {
    static const std::string prefix = "motherboard.acpi_temperature";
    motherboard.setParameter(prefix + ".name", chipName);
    motherboard.setParameter(prefix + ".chip", chipName);
    for (const DirEntry& entry : listDirectory(chipDir)) {
        const auto input = describeHwmonInputFile(entry.name);
        if (!input || input->prefix != "temp") continue;
        addLabeledHwmonValue(motherboard, prefix, "temperature", chipDir, entry.name, chipName);
        addLabeledHwmonLimits(motherboard, prefix, "temperature", input->stem, chipDir);
    }
    setIfNotEmpty(motherboard, prefix + ".alarms", readTextFile(chipDir / "alarms"));
}

}  // namespace storage_reader
