// The "dmi" record: the machine's full firmware identification (BIOS, board,
// product and chassis) from the sysfs DMI folder.
#include <filesystem>
#include <string>

#include "hardware/collector_text.h"
#include "hardware/dmi_tables.h"
#include "hardware/dir_entries.h"
#include "hardware/sysfs_link.h"
#include "hardware/system_info.h"

namespace storage_reader {

// Appends exactly one record, named "system", when the DMI folder exists, and nothing otherwise.
void SystemInfoCollector::collectDmiInfo(std::vector<DeviceInfo>& devices) const {
    const std::filesystem::path dmi = dmiFolder();
    if (!pathExists(dmi)) return;

    static const char* const kFiles[] = {
        "bios_vendor",    "bios_version",    "bios_date",       "bios_revision",  "board_vendor",
        "board_name",     "board_version",   "board_serial",    "board_asset_tag", "board_type",
        "sys_vendor",     "product_name",    "product_version", "product_serial", "product_uuid",
        "product_family", "product_sku",     "chassis_vendor",  "chassis_type",   "chassis_version",
        "chassis_serial", "chassis_asset_tag"};

    DeviceInfo record;
    record.kind = "dmi";
    record.name = "system";
    // Each key is "dmi." followed by the normalized file name.
    for (const char* f : kFiles) addFileIfExists(record, "dmi." + normalizeName(f), dmi / f);
    // The chassis code is read a second time so the record also carries a readable name. An empty
    // read resolves to kUnavailable rather than to an unknown(...) entry.
    record.setParameter("dmi.chassis_type_name", resolveChassisTypeName(readTextFile(dmi / "chassis_type")));
    devices.push_back(std::move(record));
}

}  // namespace storage_reader
