#pragma once
// The hardware reader: runs the storage and system collectors once per
// processing cycle and shapes their device records, through the filter table,
// into the hardware parameter list (a JSON array of device objects, each
// parameter with a twelve-value history).
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardware/filter_table.h"
#include "storage/device_info.h"

// The device lists of one collection, one per source the filter items read.
struct CollectedHardware {
    std::vector<storage_reader::DeviceInfo> disks;
    std::vector<storage_reader::DeviceInfo> processor;
    std::vector<storage_reader::DeviceInfo> pci;
    std::vector<storage_reader::DeviceInfo> memory;
    std::vector<storage_reader::DeviceInfo> thermal;  // thermal records, then the motherboard record
};

class HardwareReader {
public:
    using FilterItem = HardwareFilterItem;
    using FilterRow = HardwareFilterRow;

    struct Info {
        int updatedCount;
        int parameterCount;
        const nlohmann::json& data;  // valid until the next cycle
    };

    HardwareReader();

    // One full cycle: collects everything, rebuilds the list, returns the counts.
    Info getHardwareInfo();

    // Rebuilds the list from already collected device lists (the second half
    // of getHardwareInfo; tests and tools feed it their own records).
    Info doBuildList(const CollectedHardware& collected);

    // Applies one filter item to one device list, appending device objects to
    // out and advancing the slot and the two counters.
    void doPrepareJSON(nlohmann::json& out, int& slot, int& parameterCount, int& updatedCount,
                       const std::vector<storage_reader::DeviceInfo>& devices, const FilterItem& item);

    const HardwareFilterTable& getFilters() const { return filters; }

private:
    // Appends the scaled value to the slot's history of the key; true when it
    // moved by more than 0.1 from the previous value.
    bool doRecordHistory(std::size_t slot, const std::string& key, float value, nlohmann::json& historyOut);

    nlohmann::json data;
    std::vector<std::map<std::string, std::vector<float>>> history;
    HardwareFilterTable filters;
};

// Runs every collector of one cycle. A collector that throws is caught: its
// list keeps what it appended before the failure, the failure is logged once
// (again only when its message changes), and the other collectors still run.
CollectedHardware collectHardware();
