/*
 * Keeps the latest records of the processes a filter selects and answers queries over them.
 * doRefresh asks the process reader for fresh records and overlays the graphics monitor's figures
 * for just those pids; the getters filter, sort and render the stored vector without changing it.
 * Graphics detection runs once, in the constructor, which also performs a first refresh.
 */
#include "sources/process_metrics_api.h"

#include <algorithm>
#include <ctime>

#include "app/clock.h"
#include "sources/process_json.h"

namespace {

// Record order for a sort key: a goes before b.
bool processBefore(const ProcessData& a, const ProcessData& b, const std::string& sortBy) {
    // Descending for every key but "pid"; equal keys make this false both ways, so the stable
    // sorts keep the reader's order for ties.
    if (sortBy == "mem") return a.rssKB > b.rssKB;
    if (sortBy == "io") return a.readBps + a.writeBps > b.readBps + b.writeBps;
    if (sortBy == "gpu") return a.gpuMemoryMB > b.gpuMemoryMB;
    if (sortBy == "pid") return a.pid < b.pid;
    return a.cpuPercent > b.cpuPercent;
}

}  // namespace

void doSortProcs(std::vector<ProcessData>& records, const std::string& sortBy) {
    std::stable_sort(records.begin(), records.end(),
                     [&sortBy](const ProcessData& a, const ProcessData& b) { return processBefore(a, b, sortBy); });
}

// Delegates so that the system's reader and monitor get the same detection and first refresh as
// injected ones.
ProcessMetricsAPI::ProcessMetricsAPI(const ProcessFilter& filter)
    : ProcessMetricsAPI(filter, doCreateProcessInfo(), doCreateGPUMonitor()) {}

ProcessMetricsAPI::ProcessMetricsAPI(const ProcessFilter& filter, std::unique_ptr<IProcessInfo> reader,
                                     std::unique_ptr<IGPUMonitor> monitor)
    : filter(filter), processInfo(std::move(reader)), gpuMonitor(std::move(monitor)) {
    gpuMonitor->doDetect();  // the only detection: a tool installed later is not noticed
    doRefresh();
}

void ProcessMetricsAPI::setFilter(const ProcessFilter& next) {
    filter.pids = next.pids;
    filter.names = next.names;
}

void ProcessMetricsAPI::doRefresh() {
    // An empty filter selects nothing, so the reader is not asked and earlier records are dropped.
    if (filter.pids.empty() && filter.names.empty()) {
        collected.clear();
        return;
    }
    processInfo->doCollectAll(collected, filter);  // empties collected first, also on failure
    // Only the collected processes' graphics figures are merged below, so the
    // monitor need not walk every other process's descriptors.
    std::vector<std::uint32_t> pids;
    pids.reserve(collected.size());
    for (const ProcessData& record : collected) pids.push_back(record.pid);
    gpuMonitor->doRefreshFor(pids);
    const auto& usage = gpuMonitor->getProcessUsage();
    if (usage.empty()) return;
    for (ProcessData& record : collected) {
        const auto found = usage.find(record.pid);
        if (found == usage.end()) continue;
        // A zero memory figure leaves the record without graphics info, so gpuOnly queries drop
        // it; the engine percent is merged on its own flag, even without memory.
        if (found->second.memoryMB != 0) {
            record.gpuMemoryMB = found->second.memoryMB;
            record.hasGpuInfo = true;
        }
        if (found->second.hasEnginePercent) record.gpuEnginePercent = found->second.enginePercent;
    }
}

std::vector<ProcessData> ProcessMetricsAPI::getCollected(const MetricsQuery& query) const {
    // Works on a copy, so a const query never reorders collected between refreshes.
    std::vector<ProcessData> copy = collected;
    if (query.gpuOnly)
        copy.erase(std::remove_if(copy.begin(), copy.end(), [](const ProcessData& r) { return !r.hasGpuInfo; }),
                   copy.end());
    doSortProcs(copy, query.sortBy);
    return copy;
}

nlohmann::json ProcessMetricsAPI::getProcessesJSON(const MetricsQuery& query) const {
    // The records getCollected would answer, in its order, as pointers into
    // collected: a thousand processes are not copied and moved for one answer.
    std::vector<const ProcessData*> records;
    records.reserve(collected.size());
    for (const ProcessData& record : collected)
        if (!query.gpuOnly || record.hasGpuInfo) records.push_back(&record);
    std::stable_sort(records.begin(), records.end(), [&query](const ProcessData* a, const ProcessData* b) {
        return processBefore(*a, *b, query.sortBy);
    });
    // Sorting the pointers first gives each group's process list the query's order.
    return doAggregateByExePathOf(records, query.sortBy);
}

nlohmann::json ProcessMetricsAPI::getProcessJSON(std::uint32_t pid) const {
    for (const ProcessData& record : collected)
        if (record.pid == pid) return doProcessToJSON(record);
    // A pid that is not among the collected records answers a null JSON value.
    return nlohmann::json();
}

nlohmann::json ProcessMetricsAPI::getSnapshotJSON(const MetricsQuery& query) const {
    const std::time_t now = clockseam::wallSeconds();
    std::tm local{};
    ::localtime_r(&now, &local);
    // The format yields 19 characters plus the zero byte, well inside 32; local time, with no zone
    // offset.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    return nlohmann::json{{"executables", getProcessesJSON(query)}, {"platform", platform}, {"timestamp", stamp}};
}
