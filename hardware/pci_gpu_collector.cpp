// PCI functions and graphics cards: one record per function under
// /sys/bus/pci/devices (graphics cards read in depth, with their own
// hardware-monitor sensors and DRM card), then one record per DRM connector.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/hwmon_files.h"
#include "hardware/pci_device_names.h"
#include "hardware/pci_names.h"
#include "hardware/dir_entries.h"
#include "hardware/sysfs_link.h"
#include "hardware/system_info.h"

namespace storage_reader {
namespace {

namespace fs = std::filesystem;

// Lowers bytes one at a time through unsigned char, which is only enough for comparing ASCII
// vendor words in gpuDisplayName.
std::string asciiLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The identity and link files every function gets, as (key suffix, file name).
const std::vector<std::pair<std::string, std::string>>& identityFiles() {
    // Each suffix is appended to the per-function prefix, so ".vendor_id" becomes
    // "pci.0000:00:1f.0.vendor_id", or the same key under "gpu." for a graphics function.
    static const std::vector<std::pair<std::string, std::string>> files = {
        {".vendor_id", "vendor"},
        {".device_id", "device"},
        {".subsystem_vendor_id", "subsystem_vendor"},
        {".subsystem_device_id", "subsystem_device"},
        {".revision", "revision"},
        {".numa_node", "numa_node"},
        {".current_link_speed", "current_link_speed"},
        {".current_link_width", "current_link_width"},
        {".max_link_speed", "max_link_speed"},
        {".max_link_width", "max_link_width"},
    };
    return files;
}

// Driver files of a graphics card's own folder, as (key, file name).
const std::vector<std::pair<std::string, std::string>>& cardFiles() {
    // Keys here carry no slot, which works because each graphics function gets its own record.
    // File names are relative to the function folder, and one lies in its power subfolder.
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"gpu.power_state", "power_state"},
        {"gpu.runtime_status", "power/runtime_status"},
        {"gpu.local_cpulist", "local_cpulist"},
        {"gpu.vbios_version", "vbios_version"},
        {"gpu.fw_version", "fw_version"},
        {"gpu.gpu_busy_percent", "gpu_busy_percent"},
        {"gpu.vcn_busy_percent", "vcn_busy_percent"},
        {"gpu.mem_info_vram_total_bytes", "mem_info_vram_total"},
        {"gpu.mem_info_vram_used_bytes", "mem_info_vram_used"},
        {"gpu.mem_info_vis_vram_total_bytes", "mem_info_vis_vram_total"},
        {"gpu.mem_info_vis_vram_used_bytes", "mem_info_vis_vram_used"},
        {"gpu.mem_info_gtt_total_bytes", "mem_info_gtt_total"},
        {"gpu.mem_info_gtt_used_bytes", "mem_info_gtt_used"},
        {"gpu.mem_info_preempt_used_bytes", "mem_info_preempt_used"},
        {"gpu.pcie_replay_count", "pcie_replay_count"},
        {"gpu.power_dpm_state", "power_dpm_state"},
        {"gpu.power_dpm_force_performance_level", "power_dpm_force_performance_level"},
        {"gpu.pp_cur_state", "pp_cur_state"},
        {"gpu.pp_num_states", "pp_num_states"},
        {"gpu.pp_dpm_sclk", "pp_dpm_sclk"},
        {"gpu.pp_dpm_mclk", "pp_dpm_mclk"},
        {"gpu.pp_dpm_fclk", "pp_dpm_fclk"},
        {"gpu.pp_dpm_socclk", "pp_dpm_socclk"},
        {"gpu.pp_dpm_dcefclk", "pp_dpm_dcefclk"},
        {"gpu.pp_dpm_vclk", "pp_dpm_vclk"},
        {"gpu.pp_dpm_dclk", "pp_dpm_dclk"},
        {"gpu.pp_dpm_pcie", "pp_dpm_pcie"},
        {"gpu.pp_od_clk_voltage", "pp_od_clk_voltage"},
        {"gpu.thermal_throttling_logging", "thermal_throttling_logging"},
        {"gpu.aer_correctable", "aer_dev_correctable"},
        {"gpu.aer_fatal", "aer_dev_fatal"},
        {"gpu.aer_nonfatal", "aer_dev_nonfatal"},
    };
    return files;
}

// Fixed sensor files of the card's hardware-monitor folder, as (key, file name).
const std::vector<std::pair<std::string, std::string>>& cardHwmonFiles() {
    // Only channel 1 of the fan, power, temperature and frequency files is named here.
    // addCardHwmon also reads channels 1 to 8 through the labelled helpers, so temp1_input shows
    // up under both schemes.
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"gpu.hwmon.name", "name"},
        {"gpu.fan_speed_rpm", "fan1_input"},
        {"gpu.fan_speed_pwm", "pwm1"},
        {"gpu.fan_speed_pwm_enable", "pwm1_enable"},
        {"gpu.fan_min_rpm", "fan1_min"},
        {"gpu.fan_max_rpm", "fan1_max"},
        {"gpu.fan_target_rpm", "fan1_target"},
        {"gpu.fan_alarm", "fan1_alarm"},
        {"gpu.power_draw_microwatts", "power1_input"},
        {"gpu.power_max_microwatts", "power1_max"},
        {"gpu.power_crit_microwatts", "power1_crit"},
        {"gpu.power_alarm", "power1_alarm"},
        {"gpu.temperature_celsius_millic", "temp1_input"},
        {"gpu.temperature_crit_millic", "temp1_crit"},
        {"gpu.temperature_crit_alarm", "temp1_crit_alarm"},
        {"gpu.temperature_max_millic", "temp1_max"},
        {"gpu.temperature_min_millic", "temp1_min"},
        {"gpu.frequency_khz", "freq1_input"},
        {"gpu.frequency_min_khz", "freq1_min"},
        {"gpu.frequency_max_khz", "freq1_max"},
    };
    return files;
}

// Puts the vendor's short name in front of the resolved name. With vendor "Foo/Bar" and name "Baz
// 1" the result is "Foo Baz 1", while "foo baz" would be left as it is.
std::string gpuDisplayName(const std::string& vendorText, const std::string& deviceText) {
    const std::string name = resolvePciName(vendorText, deviceText);
    // "unavailable" passes through without a vendor prefix.
    if (name == kUnavailable) return name;
    const std::string vendor = resolvePciVendorName(vendorText);
    if (vendor.empty() || vendor == kUnavailable) return name;
    // This is the text before the first '/', or the whole vendor name when it holds none.
    const std::string shortVendor = vendor.substr(0, vendor.find('/'));
    if (shortVendor.empty()) return name;
    // A name that already starts with the vendor word stays as it is.
    if (startsWith(asciiLower(name), asciiLower(shortVendor))) return name;
    return shortVendor + " " + name;
}

// Parses KEY=VALUE lines, splitting at the first '=' so that a value holding '=' is kept whole.
// The result is empty when there is no PCI_SLOT_NAME line.
std::string ueventSlotName(const fs::path& functionDir) {
    std::map<std::string, std::string> values;
    for (const std::string& line : readLines(functionDir / "uevent")) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        values.emplace(line.substr(0, eq), line.substr(eq + 1));  // first occurrence wins
    }
    const auto it = values.find("PCI_SLOT_NAME");
    return it == values.end() ? std::string() : it->second;
}

// The DRM card (card0, ...) whose "device" link ends in the slot; empty when none.
std::string drmCardOf(const fs::path& drmDir, const std::string& slot) {
    if (!pathExists(drmDir)) return std::string();
    for (const DirEntry& entry : listDirectory(drmDir)) {
        // Keeps entries whose names contain "card" and no '-'. This leaves out connector folders
        // such as "card0-HDMI-A-1" and names without "card" such as "renderD128".
        if (entry.name.find("card") == std::string::npos || entry.name.find('-') != std::string::npos) continue;
        const auto target = linkTargetName(entry.path / "device");
        // The final component of the link target is compared with the slot name, and the first
        // match in listing order wins.
        if (target && *target == slot) return entry.name;
    }
    return std::string();
}

// A class text such as "0x030000" maps by its prefix. Any other display class, such as 0x0380,
// falls through to "PCI".
std::string gpuKind(const std::string& classText) {
    if (startsWith(classText, "0x0300")) return "VGA";
    if (startsWith(classText, "0x0302")) return "3D";
    if (startsWith(classText, "0x0301")) return "XGA";
    return "PCI";
}

bool hasFileStartingWith(const std::set<std::string>& files, const std::string& prefix) {
    // In the sorted set, every name starting with the prefix sorts at or after it, and before any
    // name that does not, so checking the first one is enough. With only "temp10_input", the
    // prefix "temp1_" gives false, because '0' sorts before '_'.
    const auto it = files.lower_bound(prefix);
    return it != files.end() && it->compare(0, prefix.size(), prefix) == 0;
}

// The limit keys the hardware-monitor helper writes for a sensor base when
// none of its limit files exists (all "unavailable"), learnt from the helper
// on first use and kept for the process: the same few dozen bases recur every
// cycle, and most of their files are absent.
const std::vector<std::string>& absentLimitKeys(const std::string& type, const std::string& base,
                                                const fs::path& dir) {
    // The keys depend only on type and base, so the folder matters only the first time each pair
    // is seen. References into a std::map stay valid when later pairs are inserted.
    static std::map<std::string, std::vector<std::string>> learnt;
    const std::string id = type + "/" + base;
    auto it = learnt.find(id);
    if (it == learnt.end()) {
        DeviceInfo scratch;
        // The only caller, addCardHwmon, reaches this when its listing holds no file starting with
        // base + "_". So the scratch record captures the keys the helper writes for a base with no
        // limit files.
        addLabeledHwmonLimits(scratch, "hwmon", type, base, dir);
        std::vector<std::string> keys;
        for (const auto& entry : scratch.parameters) keys.push_back(entry.first);
        it = learnt.emplace(id, std::move(keys)).first;
    }
    return it->second;
}

void addCardHwmon(DeviceInfo& record, const fs::path& hwmonDir) {
    for (const auto& [key, file] : cardHwmonFiles()) addFileIfExists(record, key, hwmonDir / file);

    // One listing tells which sensor files exist; absent ones need no open.
    std::set<std::string> files;
    for (const DirEntry& entry : listDirectory(hwmonDir)) files.insert(entry.name);

    static const char* const kTypes[] = {"temperature", "voltage", "current", "power", "frequency"};
    // That makes 40 bases per folder. Voltage inputs are numbered from zero, so channel i pairs
    // temp i with in(i-1).
    for (int i = 1; i <= 8; ++i) {
        const std::string bases[] = {"temp" + std::to_string(i), "in" + std::to_string(i - 1),
                                     "curr" + std::to_string(i), "power" + std::to_string(i),
                                     "freq" + std::to_string(i)};
        for (int t = 0; t < 5; ++t) {
            const std::string input = bases[t] + "_input";
            // A value is read only when its _input file is in the listing.
            if (files.count(input)) addLabeledHwmonValue(record, "hwmon", kTypes[t], hwmonDir, input, "");
        }
        for (int t = 0; t < 5; ++t) {
            // Any file with the base's prefix means real limits may exist, so the helper reads
            // them.
            if (hasFileStartingWith(files, bases[t] + "_")) {
                addLabeledHwmonLimits(record, "hwmon", kTypes[t], bases[t], hwmonDir);
                continue;
            }
            // Without such files the learnt key list is written as "unavailable" through
            // ensureParameter, and none of the absent files is opened.
            for (const std::string& key : absentLimitKeys(kTypes[t], bases[t], hwmonDir)) {
                record.ensureParameter(key, kUnavailable);
            }
        }
    }
}

void addGraphicsCardKeys(DeviceInfo& record, const fs::path& functionDir, const std::string& slot,
                         const fs::path& drmDir) {
    const std::string vendorText = readTextFile(functionDir / "vendor");
    const std::string deviceText = readTextFile(functionDir / "device");
    record.setParameter("gpu.name", gpuDisplayName(vendorText, deviceText));
    record.setParameter("gpu.vendor_name", resolvePciVendorName(vendorText));
    record.setParameter("gpu.pci_slot_name", ueventSlotName(functionDir));
    // This stays an empty string, not "unavailable", when no DRM card links to the slot.
    record.setParameter("gpu.drm_card", drmCardOf(drmDir, slot));
    record.setParameter("gpu.kind", gpuKind(readTextFile(functionDir / "class")));
    for (const auto& [key, file] : cardFiles()) addFileIfExists(record, key, functionDir / file);

    const fs::path hwmonRoot = functionDir / "hwmon";
    // A card without a hwmon folder gets only the identity and driver-file keys.
    if (!pathExists(hwmonRoot)) return;
    // With several monitor folders a later one overwrites an earlier one's keys.
    for (const DirEntry& entry : listDirectory(hwmonRoot)) addCardHwmon(record, entry.path);
}

DeviceInfo connectorRecord(const fs::path& dir, const std::string& name) {
    DeviceInfo record;
    record.kind = "drm_connector";
    record.name = name;
    addFileIfExists(record, "drm.connector.status", dir / "status");
    addFileIfExists(record, "drm.connector.enabled", dir / "enabled");
    addFileIfExists(record, "drm.connector.dpms", dir / "dpms");
    const std::vector<std::string> modes = readLines(dir / "modes");
    record.setParameter("drm.connector.modes", join(modes, ", "));
    // Only the presence of the edid file is checked; its contents are not read.
    record.setParameter("drm.connector.edid", pathExists(dir / "edid") ? "present" : kUnavailable);
    return record;
}

}  // namespace

void SystemInfoCollector::collectPciAndGpuInfo(std::vector<DeviceInfo>& devices) const {
    const fs::path pciDir = rootfs::hostPath("/sys/bus/pci/devices");
    const fs::path drmDir = rootfs::hostPath("/sys/class/drm");
    // A missing PCI folder also skips the DRM connector records below, so nothing is added.
    if (!pathExists(pciDir)) return;

    for (const DirEntry& entry : listDirectory(pciDir)) {
        const std::string& slot = entry.name;
        const fs::path& functionDir = entry.path;
        const std::string classText = readTextFile(functionDir / "class");
        // Any display-controller class (0x03xx) makes a "gpu" record with the extra card keys;
        // everything else becomes "pci_device".
        const bool graphics = startsWith(classText, "0x03");

        DeviceInfo record;
        record.kind = graphics ? "gpu" : "pci_device";
        record.name = slot;
        // The prefix carries the slot, so the identity keys name their function, for example
        // "gpu.0000:01:00.0.vendor_id".
        const std::string prefix = (graphics ? "gpu." : "pci.") + slot;
        record.setParameter(prefix + ".class", classText.empty() ? kUnavailable : classText);
        for (const auto& [suffix, file] : identityFiles()) addFileIfExists(record, prefix + suffix, functionDir / file);
        record.setParameter(prefix + ".driver", linkTargetName(functionDir / "driver").value_or(kUnavailable));

        if (graphics) addGraphicsCardKeys(record, functionDir, slot, drmDir);
        devices.push_back(std::move(record));
    }

    if (!pathExists(drmDir)) return;
    for (const DirEntry& entry : listDirectory(drmDir)) {
        // Only names with a '-', the connector folders such as "card0-DP-1", become connector
        // records, which is the opposite of the test in drmCardOf.
        if (entry.name.find('-') == std::string::npos) continue;
        devices.push_back(connectorRecord(entry.path, entry.name));
    }
}

}  // namespace storage_reader
