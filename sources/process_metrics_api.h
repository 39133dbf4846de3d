#pragma once
// Keeps the metrics of the processes a filter selects: each refresh asks the
// process reader for their records and merges in the graphics monitor's
// figures; queries answer sorted copies or the per-executable process JSON.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/linux_gpu_monitor.h"
#include "sources/linux_process_info.h"
#include "sources/process_records.h"

class ProcessMetricsAPI {
public:
    // Uses the system's process reader and graphics monitor.
    explicit ProcessMetricsAPI(const ProcessFilter& filter);
    // With a given reader and graphics monitor (tests).
    ProcessMetricsAPI(const ProcessFilter& filter, std::unique_ptr<IProcessInfo> reader,
                      std::unique_ptr<IGPUMonitor> monitor);
    ProcessMetricsAPI(const ProcessMetricsAPI&) = delete;
    ProcessMetricsAPI& operator=(const ProcessMetricsAPI&) = delete;

    void setFilter(const ProcessFilter& filter);
    void doRefresh();
    std::vector<ProcessData> getCollected(const MetricsQuery& query) const;
    nlohmann::json getProcessesJSON(const MetricsQuery& query) const;
    nlohmann::json getProcessJSON(std::uint32_t pid) const;
    nlohmann::json getSnapshotJSON(const MetricsQuery& query) const;

private:
    ProcessFilter filter;
    std::unique_ptr<IProcessInfo> processInfo;
    std::unique_ptr<IGPUMonitor> gpuMonitor;
    std::vector<ProcessData> collected;
    std::string platform = "linux";
};

// Stable sort of records by the key: "mem", "io", "gpu", "pid", else CPU use.
void doSortProcs(std::vector<ProcessData>& records, const std::string& sortBy);
