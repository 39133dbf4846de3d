/*
 * Builds the fixed key lists that pre-fill drive records, and the table that names SMART attribute
 * ids. kSmartFields is computed once during namespace-scope initialization from twelve summary
 * keys plus four column keys per stem, and kNvmeFields is a literal list. Each fill function walks
 * one list and calls ensureParameter with kUnavailable for every key. findSmartDefinition scans
 * the table that smartDefinitions builds on its first call.
 */
#include "storage/smart_keys.h"

namespace storage_reader {

namespace {

// The order is fixed: the twelve summary keys come first, then each stem with its four columns,
// giving 12 + 17 × 4 = 80 keys with no duplicate. "smart.power_on_hours" and
// "smart.power_on_hours.raw" are distinct keys.
std::vector<std::string> buildSmartFields() {
    std::vector<std::string> keys = {
        "smart.overall_health",          "smart.collection_status",  "smart.attribute_count",
        "smart.temperature_celsius",     "smart.power_on_hours",     "smart.reallocated_sector_count",
        "smart.pending_sector_count",    "smart.offline_uncorrectable", "smart.reported_uncorrect",
        "smart.power_cycle_count",       "smart.spin_retry_count",   "smart.crc_error_count"};
    // Every stem is also a name in the smartDefinitions table, and the other 22 table attributes
    // get no pre-filled key.
    static const char* const stems[] = {
        "raw_read_error_rate",      "seek_error_rate",         "reallocated_sector_count",
        "power_on_hours",           "spin_retry_count",        "power_cycle_count",
        "end_to_end_error",         "reported_uncorrect",      "command_timeout",
        "airflow_temperature_celsius", "temperature_celsius",  "reallocation_event_count",
        "current_pending_sector_count", "offline_uncorrectable", "udma_crc_error_count",
        "multi_zone_error_rate",    "percent_lifetime_remaining"};
    // The suffix loop is the inner one, so the keys of one stem stay together:
    // "smart.seek_error_rate.raw", ".current", ".worst", ".threshold", then the next stem.
    for (const char* stem : stems)
        for (const char* suffix : {".raw", ".current", ".worst", ".threshold"})
            keys.push_back(std::string("smart.") + stem + suffix);
    return keys;
}

}  // namespace

// Built once before use, and never changed after.
const std::vector<std::string> kSmartFields = buildSmartFields();

// A literal list in output order, with the sensor and thermal keys numbered out explicitly rather
// than generated.
const std::vector<std::string> kNvmeFields = {
    "nvme.model_number",
    "nvme.serial_number",
    "nvme.firmware_revision",
    "nvme.vendor_id",
    "nvme.subsystem_vendor_id",
    "nvme.ieee_oui",
    "nvme.controller_id",
    "nvme.nvme_version",
    "nvme.subnqn",
    "nvme.number_of_namespaces",
    "nvme.max_data_transfer_size_bytes",
    "nvme.namespace_size_bytes",
    "nvme.namespace_capacity_bytes",
    "nvme.namespace_utilization_bytes",
    "nvme.namespace_features",
    "nvme.lba_format_count",
    "nvme.formatted_lba_size_bytes",
    "nvme.metadata_size_bytes",
    "nvme.temperature_celsius",
    "nvme.percentage_used",
    "nvme.data_units_read",
    "nvme.data_units_written",
    "nvme.power_cycles",
    "nvme.power_on_hours",
    "nvme.unsafe_shutdowns",
    "nvme.media_errors",
    "nvme.critical_warnings",
    "nvme.available_spare",
    "nvme.available_spare_threshold",
    "nvme.controller_busy_time_minutes",
    "nvme.host_reads",
    "nvme.host_writes",
    "nvme.warning_composite_temperature_time_minutes",
    "nvme.critical_composite_temperature_time_minutes",
    "nvme.temperature_sensor_1_celsius",
    "nvme.temperature_sensor_2_celsius",
    "nvme.temperature_sensor_3_celsius",
    "nvme.temperature_sensor_4_celsius",
    "nvme.temperature_sensor_5_celsius",
    "nvme.temperature_sensor_6_celsius",
    "nvme.temperature_sensor_7_celsius",
    "nvme.temperature_sensor_8_celsius",
    "nvme.thermal_management_temp_1_transition_count",
    "nvme.thermal_management_temp_2_transition_count",
    "nvme.total_time_for_thermal_management_temp_1_seconds",
    "nvme.total_time_for_thermal_management_temp_2_seconds",
    "nvme.error_log_entries",
};

// A function-local static, initialized once on the first call (even with concurrent first calls)
// and kept for the whole process, so pointers into it never dangle.
const std::vector<SmartAttributeDefinition>& smartDefinitions() {
    // Each id appears once, so the first match of findSmartDefinition is the only match. The rows
    // are not sorted by id, so a binary search over them would miss.
    static const std::vector<SmartAttributeDefinition> rows = {
        {1, "raw_read_error_rate", true},
        {5, "reallocated_sector_count", true},
        {7, "seek_error_rate", true},
        {9, "power_on_hours", true},
        {10, "spin_retry_count", true},
        {12, "power_cycle_count", true},
        {170, "available_reserved_space", true},
        {171, "program_fail_count", true},
        {172, "erase_fail_count", true},
        {173, "wear_leveling_count", true},
        {174, "unexpected_power_loss_count", true},
        {177, "wear_range_delta", true},
        {179, "used_reserved_block_count_total", true},
        {181, "program_fail_count_total", true},
        {182, "erase_fail_count_total", true},
        {183, "runtime_bad_block_total", true},
        {184, "end_to_end_error", true},
        {187, "reported_uncorrect", true},
        {188, "command_timeout", true},
        {189, "high_fly_writes", true},
        {191, "g_sense_error_rate", true},
        {192, "power_off_retract_count", true},
        {193, "load_cycle_count", true},
        {190, "airflow_temperature_celsius", false},
        {194, "temperature_celsius", false},
        {195, "hardware_ecc_recovered", true},
        {196, "reallocation_event_count", true},
        {197, "current_pending_sector_count", true},
        {198, "offline_uncorrectable", true},
        {199, "udma_crc_error_count", true},
        {200, "multi_zone_error_rate", true},
        {201, "soft_read_error_rate", true},
        {202, "percent_lifetime_remaining", true},
        {206, "write_error_rate", true},
        {210, "success_rain_recovery_count", true},
        {233, "media_wearout_indicator", true},
        {241, "total_lbas_written", true},
        {242, "total_lbas_read", true},
        {246, "total_host_sectors_written", true},
    };
    return rows;
}

// A linear scan of the 39 rows. An id that no row carries, such as 3 or 250, gives nullptr, and
// any pointer returned points into the static table.
const SmartAttributeDefinition* findSmartDefinition(std::uint8_t id) {
    for (const SmartAttributeDefinition& row : smartDefinitions())
        if (row.id == id) return &row;
    return nullptr;
}

// Walks kSmartFields in list order. What happens to a key that is already present is decided by
// ensureParameter.
void fillSmartDefaults(DeviceInfo& info) {
    for (const std::string& key : kSmartFields) info.ensureParameter(key, kUnavailable);
}

// The same walk over the NVMe list.
void fillNvmeDefaults(DeviceInfo& info) {
    for (const std::string& key : kNvmeFields) info.ensureParameter(key, kUnavailable);
}

}  // namespace storage_reader
