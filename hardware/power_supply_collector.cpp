// Power-supply collector: every entry of /sys/class/power_supply with a fixed field list.
#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/system_info.h"

namespace storage_reader {

void SystemInfoCollector::collectPowerSupplyInfo(std::vector<DeviceInfo>& devices) const {
    // Each name is both the file read from a supply's folder and the suffix of its "power." key;
    // the list is built once per process.
    static const std::vector<std::string> fields{
        "type",          "capacity",           "status",       "health",       "cycle_count",
        "voltage_now",   "current_now",        "charge_full",  "charge_full_design", "technology",
        "present",       "model_name",         "manufacturer", "serial_number", "voltage_min_design",
        "voltage_max_design", "energy_full",   "energy_full_design", "energy_now", "power_now",
        "online",        "scope",              "temp"};

    const std::string base = rootfs::hostPath("/sys/class/power_supply");
    // A root without the power_supply class folder adds no records at all.
    if (!pathExists(base)) return;
    for (const DirEntry& supply : listDirectory(base)) {
        DeviceInfo record;
        record.kind = "power_supply";
        record.name = supply.name;
        // The folder name is also stored as a parameter, so it travels with the field values.
        record.setParameter("power.name", supply.name);
        // Every supply is tried against the full list, whatever kind it is; the key is "power."
        // plus the normalized field name.
        for (const std::string& f : fields) addFileIfExists(record, "power." + normalizeName(f), supply.path / f);
        devices.push_back(std::move(record));
    }
}

}  // namespace storage_reader
