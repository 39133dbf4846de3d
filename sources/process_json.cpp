#include "sources/process_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "app/json_text.h"

namespace {

using nlohmann::json;

// Three decimals, halves away from zero.
double rounded(double value) { return std::round(value * 1000.0) / 1000.0; }

json text(const std::string& bytes) { return json(jsontext::validUtf8(bytes)); }

struct Group {
    const ProcessData* first = nullptr;
    bool hasExePath = false;
    std::string name;
    std::vector<const ProcessData*> members;
    double cpuPercent = 0.0;
    std::uint64_t rssKB = 0, vmsizeKB = 0, swapKB = 0;
    std::uint32_t threads = 0;
    std::uint64_t minorFaults = 0, majorFaults = 0;
    std::uint64_t voluntaryCtxSwitches = 0, involuntaryCtxSwitches = 0;
    std::uint64_t rchar = 0, wchar = 0, syscr = 0, syscw = 0;
    std::uint64_t readBytes = 0, writeBytes = 0;
    double readBps = 0.0, writeBps = 0.0, readOps = 0.0, writeOps = 0.0;
    std::uint64_t gpuMemoryMB = 0;
    double gpuEnginePercent = 0.0;
    bool hasGpuInfo = false;
    bool ioAvailable = false;
    std::uint64_t uptimeSec = 0;

    void add(const ProcessData& r) {
        members.push_back(&r);
        cpuPercent += static_cast<double>(r.cpuPercent);
        rssKB += r.rssKB;
        vmsizeKB += r.vmsizeKB;
        swapKB += r.swapKB;
        threads += r.threads;
        minorFaults += r.minorFaults;
        majorFaults += r.majorFaults;
        voluntaryCtxSwitches += r.voluntaryCtxSwitches;
        involuntaryCtxSwitches += r.involuntaryCtxSwitches;
        rchar += r.rchar;
        wchar += r.wchar;
        syscr += r.syscr;
        syscw += r.syscw;
        readBytes += r.readBytes;
        writeBytes += r.writeBytes;
        readBps += r.readBps;
        writeBps += r.writeBps;
        readOps += r.readOps;
        writeOps += r.writeOps;
        gpuMemoryMB += r.gpuMemoryMB;
        gpuEnginePercent += r.gpuEnginePercent;
        hasGpuInfo = hasGpuInfo || r.hasGpuInfo;
        ioAvailable = ioAvailable || r.ioAvailable;
        uptimeSec = std::max(uptimeSec, r.uptimeSec);
    }

    json toJSON() const {
        json processes = json::array();
        for (const ProcessData* member : members) processes.push_back(doProcessToJSON(*member));
        return json{
            {"context_switches", {{"involuntary", involuntaryCtxSwitches}, {"voluntary", voluntaryCtxSwitches}}},
            {"count", static_cast<std::uint64_t>(members.size())},
            {"cpu_percent", rounded(cpuPercent)},
            {"exe_path", hasExePath ? text(first->exePath) : json(nullptr)},
            {"gpu_engine_percent", rounded(gpuEnginePercent)},
            {"gpu_memory_mb", gpuMemoryMB},
            {"has_gpu_info", hasGpuInfo},
            {"io",
             {{"available", ioAvailable},
              {"rchar", rchar},
              {"read_bps", rounded(readBps)},
              {"read_bytes", readBytes},
              {"read_ops", rounded(readOps)},
              {"syscr", syscr},
              {"syscw", syscw},
              {"wchar", wchar},
              {"write_bps", rounded(writeBps)},
              {"write_bytes", writeBytes},
              {"write_ops", rounded(writeOps)}}},
            {"memory_kb", {{"rss", rssKB}, {"swap", swapKB}, {"vmsize", vmsizeKB}}},
            {"name", text(name)},
            {"page_faults", {{"major", majorFaults}, {"minor", minorFaults}}},
            {"processes", std::move(processes)},
            {"threads", threads},
            {"uptime_sec", uptimeSec}};
    }
};

// Bytewise, as unsigned characters; a prefix sorts first.
bool pathBefore(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

}  // namespace

json doProcessToJSON(const ProcessData& r) {
    return json{
        {"context_switches", {{"involuntary", r.involuntaryCtxSwitches}, {"voluntary", r.voluntaryCtxSwitches}}},
        {"cpu_percent", rounded(static_cast<double>(r.cpuPercent))},
        {"exe_path", r.exePath.empty() ? json(nullptr) : text(r.exePath)},
        {"gpu_engine_percent", rounded(r.gpuEnginePercent)},
        {"gpu_memory_mb", r.gpuMemoryMB},
        {"has_gpu_info", r.hasGpuInfo},
        {"io",
         {{"available", r.ioAvailable},
          {"cancelled_write_bytes", r.cancelledWriteBytes},
          {"rchar", r.rchar},
          {"read_bps", r.readBps},
          {"read_bytes", r.readBytes},
          {"read_ops", r.readOps},
          {"syscr", r.syscr},
          {"syscw", r.syscw},
          {"wchar", r.wchar},
          {"write_bps", r.writeBps},
          {"write_bytes", r.writeBytes},
          {"write_ops", r.writeOps}}},
        {"memory_kb", {{"rss", r.rssKB}, {"swap", r.swapKB}, {"vmsize", r.vmsizeKB}}},
        {"name", text(r.name)},
        {"page_faults", {{"major", r.majorFaults}, {"minor", r.minorFaults}}},
        {"pid", r.pid},
        {"ppid", r.ppid},
        {"state", text(r.state)},
        {"threads", r.threads},
        {"uptime_sec", r.uptimeSec},
        {"user", text(r.user)}};
}

json doAggregateByExePath(const std::vector<ProcessData>& records, const std::string& sortBy) {
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    for (const ProcessData& record : records) {
        if (!record.exePath.empty()) {
            key = record.exePath;
        } else {
            key.assign(1, '\x01');  // a process without a path never joins a path's group
            key += record.name;
        }
        auto found = index.find(key);
        if (found == index.end()) {
            found = index.emplace(key, groups.size()).first;
            Group group;
            group.first = &record;
            group.hasExePath = !record.exePath.empty();
            if (group.hasExePath) {
                const std::size_t slash = record.exePath.find_last_of("/\\");
                group.name = slash == std::string::npos ? record.exePath : record.exePath.substr(slash + 1);
            } else {
                group.name = record.name;
            }
            groups.push_back(std::move(group));
        }
        groups[found->second].add(record);
    }

    std::vector<const Group*> order;
    order.reserve(groups.size());
    for (const Group& group : groups) order.push_back(&group);
    const auto before = [&sortBy](const Group* a, const Group* b) {
        if (sortBy == "mem") return a->rssKB > b->rssKB;
        if (sortBy == "io") return a->readBps + a->writeBps > b->readBps + b->writeBps;
        if (sortBy == "gpu") return a->gpuMemoryMB > b->gpuMemoryMB;
        if (sortBy == "pid") return pathBefore(a->first->exePath, b->first->exePath);
        return a->cpuPercent > b->cpuPercent;
    };
    std::stable_sort(order.begin(), order.end(), before);

    json result = json::object();
    for (const Group* group : order) {
        const std::string& name = group->hasExePath ? group->first->exePath : group->name;
        result[jsontext::validUtf8(name)] = group->toJSON();
    }
    return result;
}
