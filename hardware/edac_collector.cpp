// Memory-error collector: EDAC memory controllers and their chip-select rows.
#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/dir_entries.h"
#include "hardware/system_info.h"

namespace storage_reader {

// Walks each mc* controller folder and appends one edac_csrow record per csrow* subfolder. The
// controller's own record is appended after its rows, so in the list each controller follows its
// rows.
void SystemInfoCollector::collectEdacInfo(std::vector<DeviceInfo>& devices) const {
    static const char* const kControllerFiles[] = {"ce_count",        "ue_count",            "ce_noinfo_count",
                                                   "ue_noinfo_count", "seconds_since_reset", "max_location",
                                                   "size_mb",         "mem_type",            "dev_type"};
    static const char* const kRowFiles[] = {"ce_count", "ue_count", "size_mb", "mem_type", "dev_type", "edac_mode"};

    const std::string base = rootfs::hostPath("/sys/devices/system/edac/mc");
    // Without EDAC support the folder is absent, and devices is left unchanged.
    if (!pathExists(base)) return;
    for (const DirEntry& mc : listDirectory(base)) {
        if (!startsWith(mc.name, "mc")) continue;
        DeviceInfo controller;
        controller.kind = "edac";
        controller.name = mc.name;
        for (const char* f : kControllerFiles) addFileIfExists(controller, std::string("edac.") + f, mc.path / f);
        for (const DirEntry& row : listDirectory(mc.path)) {
            if (!startsWith(row.name, "csrow")) continue;
            DeviceInfo record;
            record.kind = "edac_csrow";
            // Row names combine the controller and the row, e.g. "mc0_csrow2", so rows under
            // different controllers stay distinct.
            record.name = mc.name + "_" + row.name;
            record.setParameter("edac.csrow.mc_index", mc.name);
            // substr(5) drops the "csrow" prefix, so "csrow2" gives index "2". The startsWith test
            // above ensures the name is at least five characters long.
            record.setParameter("edac.csrow.index", row.name.substr(5));
            for (const char* f : kRowFiles) addFileIfExists(record, std::string("edac.csrow.") + f, row.path / f);
            devices.push_back(std::move(record));
        }
        devices.push_back(std::move(controller));
    }
}

}  // namespace storage_reader
