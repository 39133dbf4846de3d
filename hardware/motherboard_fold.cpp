#include "hardware/motherboard_fold.h"

#include <cerrno>
#include <cstdlib>

#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/hwmon_files.h"
#include "hardware/unconnected_input.h"

namespace storage_reader {

namespace {

bool isAcpiEntry(const DeviceInfo& entry) {
    const auto it = entry.parameters.find("_hwmon.kind");
    return it != entry.parameters.end() && it->second.value == "acpi";
}

void setIfNotEmpty(DeviceInfo& device, const std::string& key, const std::string& text) {
    if (!text.empty()) device.setParameter(key, text);
}

// A temperature input text in millidegrees that reads as an unconnected input.
bool readsUnconnected(const std::string& millidegrees) {
    if (millidegrees.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(millidegrees.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value % 1000 != 0) return false;
    return isUnconnectedTemperature(static_cast<double>(value / 1000));
}

// Names the rail of a raised limit flag of the primary chip in the companion
// key flag + ".label". Only a channel that the driver labels ("+12V", "VBAT",
// "SYSTIN") has limits meant for what it measures; an unlabelled input keeps
// whatever limits the firmware left in the chip, which many boards exceed all
// their life, and an unconnected temperature input reads no temperature at
// all. The alarm counts take in only flags with this companion.
void labelRaisedLimitFlag(DeviceInfo& motherboard, const HwmonInputDescriptor& input,
                          const std::filesystem::path& chipDir) {
    const std::string flag = "motherboard." + input.limitKind + "." + input.stem + ".alarm";
    const auto it = motherboard.parameters.find(flag);
    if (it == motherboard.parameters.end() || !isRaisedAlarmFlag(it->second.value)) return;
    const std::string label = readTextFile(chipDir / (input.stem + "_label"));
    if (label.empty()) return;
    if (input.prefix == "temp" && readsUnconnected(readTextFile(chipDir / (input.stem + "_input")))) return;
    motherboard.setParameter(flag + ".label", label);
}

}  // namespace

bool isRaisedAlarmFlag(const std::string& flag) { return !flag.empty() && flag != "0" && flag != kUnavailable; }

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
            if (!secondary) {
                addLabeledHwmonLimits(motherboard, "motherboard", input->limitKind, input->stem, chipDir);
                labelRaisedLimitFlag(motherboard, *input, chipDir);
            }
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
