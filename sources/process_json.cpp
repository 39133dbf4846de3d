/*
 * Turns process records into JSON: doProcessToJSON renders one record, and doAggregateByExePathOf
 * groups records by executable path, sums each group's figures in Group and renders every group
 * with its member processes. Each object is built through Members, with keys added in alphabetical
 * order so that every insert lands at the end of the object's ordered map. Text fields pass
 * through jsontext::validUtf8 before they enter a document. A group lists its members in the order
 * the records were given, so a caller that sorts the records first also sorts each group's process
 * list.
 */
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

// Builds an object from members given in key order: each one is moved into
// place at the end, without the copies an initializer list makes of nested
// objects.
class Members {
public:
    // map_ refers into doc_'s own object storage, so each add writes straight into the document
    // that take moves out; no add may follow take.
    Members() : doc_(json::value_t::object), map_(doc_.get_ref<json::object_t&>()) {}
    Members& add(const char* key, json value) {
        // The end() hint keeps each insert cheap only while keys arrive in ascending order, as
        // every caller here keeps them; a key out of order still lands in its sorted place, and a
        // key already present keeps its first value and drops the new one.
        map_.emplace_hint(map_.end(), key, std::move(value));
        return *this;
    }
    json take() { return std::move(doc_); }

private:
    json doc_;
    json::object_t& map_;
};

// Both callers pass the keys already ascending ("involuntary" before "voluntary", "major" before
// "minor").
json pair(const char* firstKey, std::uint64_t first, const char* secondKey, std::uint64_t second) {
    return Members().add(firstKey, first).add(secondKey, second).take();
}

json memoryKb(std::uint64_t rss, std::uint64_t swap, std::uint64_t vmsize) {
    return Members().add("rss", rss).add("swap", swap).add("vmsize", vmsize).take();
}

// Running totals of one executable group; first is the record that opened the group, and it
// supplies the path used for the output key and for the "pid" order.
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

    // Sums every counter and rate, ORs the two flags and keeps the largest uptime, so a group's
    // uptime is its oldest member's. It keeps a pointer to r, so the records must outlive the
    // group.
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

    // Each member appears as its full per-process object, in the order it was added; only the
    // group's summed rates and percentages are rounded here.
    json toJSON() const {
        json processes(json::value_t::array);
        processes.get_ref<json::array_t&>().reserve(members.size());
        for (const ProcessData* member : members) processes.push_back(doProcessToJSON(*member));
        return Members()
            .add("context_switches", pair("involuntary", involuntaryCtxSwitches, "voluntary", voluntaryCtxSwitches))
            .add("count", static_cast<std::uint64_t>(members.size()))
            .add("cpu_percent", rounded(cpuPercent))
            .add("exe_path", hasExePath ? text(first->exePath) : json(nullptr))
            .add("gpu_engine_percent", rounded(gpuEnginePercent))
            .add("gpu_memory_mb", gpuMemoryMB)
            .add("has_gpu_info", hasGpuInfo)
            .add("io", Members()
                           .add("available", ioAvailable)
                           .add("rchar", rchar)
                           .add("read_bps", rounded(readBps))
                           .add("read_bytes", readBytes)
                           .add("read_ops", rounded(readOps))
                           .add("syscr", syscr)
                           .add("syscw", syscw)
                           .add("wchar", wchar)
                           .add("write_bps", rounded(writeBps))
                           .add("write_bytes", writeBytes)
                           .add("write_ops", rounded(writeOps))
                           .take())
            .add("memory_kb", memoryKb(rssKB, swapKB, vmsizeKB))
            .add("name", text(name))
            .add("page_faults", pair("major", majorFaults, "minor", minorFaults))
            .add("processes", std::move(processes))
            .add("threads", threads)
            .add("uptime_sec", uptimeSec)
            .take();
    }
};

// Bytewise, as unsigned characters; a prefix sorts first.
bool pathBefore(const std::string& a, const std::string& b) {
    // Example: "/a" against "/a/b" finds two equal bytes, so the shorter sorts first; an empty
    // string sorts before any other.
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

}  // namespace

// An empty exePath is written as null, not as an empty string.
json doProcessToJSON(const ProcessData& r) {
    return Members()
        .add("context_switches", pair("involuntary", r.involuntaryCtxSwitches, "voluntary", r.voluntaryCtxSwitches))
        .add("cpu_percent", rounded(static_cast<double>(r.cpuPercent)))
        .add("exe_path", r.exePath.empty() ? json(nullptr) : text(r.exePath))
        .add("gpu_engine_percent", rounded(r.gpuEnginePercent))
        .add("gpu_memory_mb", r.gpuMemoryMB)
        .add("has_gpu_info", r.hasGpuInfo)
        .add("io", Members()
                       .add("available", r.ioAvailable)
                       .add("cancelled_write_bytes", r.cancelledWriteBytes)
                       .add("rchar", r.rchar)
                       .add("read_bps", r.readBps)
                       .add("read_bytes", r.readBytes)
                       .add("read_ops", r.readOps)
                       .add("syscr", r.syscr)
                       .add("syscw", r.syscw)
                       .add("wchar", r.wchar)
                       .add("write_bps", r.writeBps)
                       .add("write_bytes", r.writeBytes)
                       .add("write_ops", r.writeOps)
                       .take())
        .add("memory_kb", memoryKb(r.rssKB, r.swapKB, r.vmsizeKB))
        .add("name", text(r.name))
        .add("page_faults", pair("major", r.majorFaults, "minor", r.minorFaults))
        .add("pid", r.pid)
        .add("ppid", r.ppid)
        .add("state", text(r.state))
        .add("threads", r.threads)
        .add("uptime_sec", r.uptimeSec)
        .add("user", text(r.user))
        .take();
}

// Pointers into records let the grouping run without copying them; the returned JSON holds copies,
// not pointers.
json doAggregateByExePath(const std::vector<ProcessData>& records, const std::string& sortBy) {
    std::vector<const ProcessData*> pointers;
    pointers.reserve(records.size());
    for (const ProcessData& record : records) pointers.push_back(&record);
    return doAggregateByExePathOf(pointers, sortBy);
}

json doAggregateByExePathOf(const std::vector<const ProcessData*>& records, const std::string& sortBy) {
    std::vector<Group> groups;
    // index maps a group key to its position in groups; positions rather than pointers, because
    // groups may reallocate while records are still being read.
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    for (const ProcessData* pointer : records) {
        const ProcessData& record = *pointer;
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
                // The display name is the text after the last slash or backslash: "/usr/bin/bash"
                // gives "bash"; a path with neither is used whole.
                const std::size_t slash = record.exePath.find_last_of("/\\");
                group.name = slash == std::string::npos ? record.exePath : record.exePath.substr(slash + 1);
            } else {
                group.name = record.name;
            }
            groups.push_back(std::move(group));
        }
        groups[found->second].add(record);
    }

    // Pointers into groups are taken only now, after the last push_back, so no reallocation can
    // move them.
    std::vector<const Group*> order;
    order.reserve(groups.size());
    for (const Group& group : groups) order.push_back(&group);
    // The same keys as the per-process order, except "pid", which orders groups by their first
    // member's path, bytewise; stable_sort keeps first-seen order for ties.
    const auto before = [&sortBy](const Group* a, const Group* b) {
        if (sortBy == "mem") return a->rssKB > b->rssKB;
        if (sortBy == "io") return a->readBps + a->writeBps > b->readBps + b->writeBps;
        if (sortBy == "gpu") return a->gpuMemoryMB > b->gpuMemoryMB;
        if (sortBy == "pid") return pathBefore(a->first->exePath, b->first->exePath);
        return a->cpuPercent > b->cpuPercent;
    };
    std::stable_sort(order.begin(), order.end(), before);

    // nlohmann::json's default object keeps its keys sorted, so the output does not follow order;
    // order decides only which group remains when two share a key, as after UTF-8 repair or when a
    // path-less name equals another group's path: the later one replaces the earlier.
    json result = json::object();
    for (const Group* group : order) {
        const std::string& name = group->hasExePath ? group->first->exePath : group->name;
        result[jsontext::validUtf8(name)] = group->toJSON();
    }
    return result;
}
