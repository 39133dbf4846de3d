/*
 * Maps hardware-monitor attribute files to device parameters and holds the chip-name tables used
 * when sorting monitors. describeHwmonInputFile splits an input file name into a channel type and
 * an index. addLabeledHwmonValue stores the file's value under a key built from the channel's
 * label when one exists. addLabeledHwmonLimits reads the sibling limit files for the same channel,
 * keyed by the raw stem, and writes kUnavailable through ensureParameter for each one that reads
 * empty. The name sets and the prefix list are static tables built on first use.
 */
#include "hardware/hwmon_files.h"

#include <array>
#include <vector>

#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"

namespace storage_reader {

namespace {

// Pairs a file-name prefix with the kind words used in value keys and in limit keys. These differ
// for temp ("temp" against "temperature") and for in ("voltage").
struct ChannelType {
    const char* prefix;
    const char* valueKind;
    const char* limitKind;
};

// The rest of a stem must be all digits, so at most one of these entries can match any stem.
constexpr std::array<ChannelType, 6> kChannelTypes{{
    {"temp", "temp", "temperature"},
    {"fan", "fan", "fan"},
    {"in", "voltage", "voltage"},
    {"curr", "current", "current"},
    {"power", "power", "power"},
    {"freq", "frequency", "frequency"},
}};

// Accepts both "temperature" and "temp", so either kind word works. An unknown kind gets the empty
// list, and no limit keys are added.
const std::vector<std::string>& limitsOf(const std::string& kind) {
    static const std::vector<std::string> temperature{"min", "max", "lcrit", "crit", "alarm", "beep", "offset", "type"};
    static const std::vector<std::string> fan{"min", "max", "target", "div", "pulses", "alarm", "beep"};
    static const std::vector<std::string> voltage{"min",  "max",     "lcrit",  "crit",   "alarm",
                                                  "beep", "average", "lowest", "highest"};
    static const std::vector<std::string> current{"min", "max", "crit", "alarm", "beep"};
    static const std::vector<std::string> power{"max", "crit", "alarm"};
    static const std::vector<std::string> frequency{"min", "max", "alarm"};
    static const std::vector<std::string> none;
    if (kind == "temperature" || kind == "temp") return temperature;
    if (kind == "fan") return fan;
    if (kind == "voltage") return voltage;
    if (kind == "current") return current;
    if (kind == "power") return power;
    if (kind == "frequency") return frequency;
    return none;
}

// Empty text is rejected, so a stem equal to a bare prefix such as "temp" is not taken as a
// channel.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<HwmonInputDescriptor> describeHwmonInputFile(const std::string& fileName) {
    static const std::string suffix = "_input";
    // The name must be longer than six characters, the length of "_input", so a stem remains. For
    // example, "fan1_input" gives stem "fan1", prefix "fan" and index "1".
    if (fileName.size() <= 6 || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string stem = fileName.substr(0, fileName.size() - suffix.size());
    for (const ChannelType& type : kChannelTypes) {
        const std::string prefix = type.prefix;
        if (!startsWith(stem, prefix)) continue;
        const std::string index = stem.substr(prefix.size());
        // A stem such as "power1_average" is rejected because "1_average" is not all digits.
        if (!allDigits(index)) continue;
        return HwmonInputDescriptor{stem, prefix, type.valueKind, type.limitKind, index};
    }
    return std::nullopt;
}

// This test is looser than describeHwmonInputFile: any name that starts with the prefix and
// contains "_input" anywhere counts.
bool hasInputFiles(const std::filesystem::path& dir, const std::string& prefix) {
    for (const DirEntry& entry : listDirectory(dir))
        if (startsWith(entry.name, prefix) && entry.name.find("_input") != std::string::npos) return true;
    return false;
}

void addLabeledHwmonValue(DeviceInfo& device, const std::string& prefix, const std::string& kind,
                          const std::filesystem::path& dir, const std::string& fileName, const std::string& chip) {
    const std::string value = readTextFile(dir / fileName);
    // An empty read writes nothing, not even the label.
    if (value.empty()) return;
    // The stem is everything before the first "_input", e.g. "temp2" from "temp2_input".
    const std::string stem = fileName.substr(0, fileName.find("_input"));
    const std::string label = readTextFile(dir / (stem + "_label"));
    // A channel with a label file is keyed by its normalized label instead of its stem.
    const std::string channel = label.empty() ? stem : normalizeName(label);
    const std::string base = prefix + "." + kind + "." + channel;
    // Without a chip name, the raw file key, the raw label key and the labeled input key are
    // written. With a chip name, only the labeled keys and the chip name are written.
    if (chip.empty()) {
        device.setParameter(prefix + "." + fileName, value);
        if (!label.empty()) device.setParameter(prefix + "." + stem + "_label", label);
        device.setParameter(base + ".input", value);
        return;
    }
    device.setParameter(base + ".input", value);
    device.setParameter(base + ".chip", chip);
    if (!label.empty()) device.setParameter(base + ".label", label);
}

void addLimitFile(DeviceInfo& device, const std::string& key, const std::filesystem::path& dir,
                  const std::string& fileName) {
    const std::string text = readTextFile(dir / fileName);
    // An empty read goes through ensureParameter with kUnavailable rather than setParameter.
    if (!text.empty())
        device.setParameter(key, text);
    else
        device.ensureParameter(key, kUnavailable);
}

void addLabeledHwmonLimits(DeviceInfo& device, const std::string& prefix, const std::string& kind,
                           const std::string& stem, const std::filesystem::path& dir) {
    // Limit keys use the raw stem, not the label, e.g. "<prefix>.temperature.temp2.max" from
    // "temp2_max". A labeled channel's value and limits can therefore sit under different key
    // paths.
    const std::string base = prefix + "." + kind + "." + stem + ".";
    for (const std::string& limit : limitsOf(kind)) addLimitFile(device, base + limit, dir, stem + "_" + limit);
}

// Membership is an exact, case-sensitive name match.
const std::set<std::string>& excludedNonMotherboardNames() {
    static const std::set<std::string> names{
        "k10temp",     "k8temp",          "k9temp",       "coretemp",       "amdgpu",      "nouveau",
        "nvidia",      "nvme",            "zenpower",     "zenhm",          "intel_pch_thermal",
        "intel_soc_dts_thermal",          "acpi_power_meter",               "tmp421",      "tmp103",
        "dell_smm",    "i5500_temp",      "jc42",         "tmp401",         "tmp435",      "emc1403",
        "emc2103",     "adc128d818",      "max6639",      "npcm750_pwm_fan", "mlxcpld",    "mlxreg",
        "ibmaux",      "pmbus",           "pxm20",        "asusec",         "vexpress",    "hi3660_thermal",
        "db8500_thermal", "armada_thermal", "g771",       "g762",           "ltc4266",     "pim4328"};
    return names;
}

// Lookups here are exact, unlike isKnownSuperioPrefix, which accepts any name that starts with one
// of its prefixes.
const std::set<std::string>& motherboardSuperioKnownNames() {
    static const std::set<std::string> names{
        "it87",      "it8716",     "it8718",     "it8720",    "it8721",     "it8726",    "it8728",
        "it8732",    "it8733",     "it8736",     "it8738",    "it8771",     "it8772",    "it8781",
        "it8782",    "it8786",     "it8787",     "it8790",    "it8791",     "it8792",    "it8686",
        "it8688",    "it8696",     "it8625",     "it8613",    "it8655",     "it8665",    "it8628",
        "nct6775",   "nct6776",    "nct6777",    "nct6778",   "nct6779",    "nct6790",   "nct6791",
        "nct6792",   "nct6793",    "nct6795",    "nct6796",   "nct6797",    "nct6798",   "nct6799",
        "nct6802",   "nct6803",    "nct6806",    "nct6807",   "nct6683",    "nct6686",   "w83627ehf",
        "w83627dhg", "w83627hf",   "w83627thf",  "w83667hg",  "w83697hf",   "w83791d",   "w83792d",
        "w83793",    "w83l785g",   "w83l786ng",  "f71805f",   "f71808e",    "f71858fg",  "f71862fg",
        "f71869a",   "f71871g",    "f71882fg",   "f71889fg",  "f71889ed",   "f81866a",   "f81916a",
        "f81865f",   "smsc47m1",   "smsc47m192", "smsc47b397", "pc87360",   "pc87364",   "pc87365",
        "pc87366",   "pc87427",    "sch5617",    "sch5627",   "sch5636",    "sch5647",   "via686a",
        "vt1211",    "lm78",       "lm80",       "lm85",      "lm87",       "lm250",     "lm83",
        "adt7475",   "adt7473",    "adt7462",    "adt7470",   "asb100",     "dme1737",   "thmc50",
        "dell_smm_hwmon", "gpio_it87"};
    return names;
}

bool isKnownSuperioPrefix(const std::string& name) {
    // The prefixes are short, so any name beginning, say, "lm8" or "it8" matches. The first
    // matching prefix ends the scan.
    static const std::vector<std::string> prefixes{"it8",   "nct6",  "w836", "w83l", "f718", "f818",
                                                   "f819",  "sch56", "pc873", "smsc47", "lm7", "lm8",
                                                   "adt7",  "via6",  "vt1",  "asb1", "dme1", "thmc"};
    for (const std::string& prefix : prefixes)
        if (startsWith(name, prefix)) return true;
    return false;
}

}  // namespace storage_reader
