// Processor collector: one processor-wide record, then one record per logical
// processor listed in /proc/stat, with usage since the previous call.
#include <sys/utsname.h>

#include <limits>
#include <set>

#include "app/root_path.h"
#include "hardware/collector_text.h"
#include "hardware/cpu_times.h"
#include "hardware/dir_entries.h"
#include "hardware/system_info.h"
#include "hardware/text_words.h"

namespace storage_reader {

namespace {

namespace fs = std::filesystem;

const char* const kCpuRoot = "/sys/devices/system/cpu";

bool isProcessorName(const std::string& name) {
    return name.size() > 2 && name.compare(0, 3, "cpu") == 0 && name != "cpu";
}

void setListAndCount(DeviceInfo& cpu, const std::string& listKey, const std::string& countKey,
                     const std::string& text) {
    if (text.empty()) {
        cpu.setParameter(listKey, kUnavailable);
        cpu.setParameter(countKey, kUnavailable);
        return;
    }
    cpu.setParameter(listKey, text);
    cpu.setParameter(countKey, std::to_string(expandCpuRangeList(text).size()));
}

void setFromStatLines(DeviceInfo& cpu, const std::vector<std::string>& lines) {
    static const char* const kTimeKeys[] = {"cpu.time.user",   "cpu.time.nice", "cpu.time.system",
                                            "cpu.time.idle",   "cpu.time.iowait", "cpu.time.irq",
                                            "cpu.time.softirq", "cpu.time.steal"};
    struct Tail {
        const char* prefix;
        const char* key;
    };
    static const Tail kTails[] = {{"processes ", "cpu.processes_forked"},
                                  {"procs_running ", "cpu.processes_running"},
                                  {"procs_blocked ", "cpu.processes_blocked"}};
    for (const std::string& line : lines) {
        if (line.size() > 3 && startsWith(line, "cpu ")) {
            const auto words = splitWords(line);
            if (words.size() >= 9)
                for (std::size_t i = 0; i < 8; ++i) cpu.setParameter(kTimeKeys[i], words[i + 1]);
            continue;
        }
        if (line.size() > 4 && startsWith(line, "ctxt ")) {
            cpu.setParameter("cpu.context_switches", trim(line.substr(5)));
            continue;
        }
        bool matched = false;
        for (const Tail& tail : kTails) {
            const std::string prefix = tail.prefix;
            if (startsWith(line, prefix)) {
                cpu.setParameter(tail.key, trim(line.substr(prefix.size())));
                matched = true;
                break;
            }
        }
        if (!matched && startsWith(line, "intr ")) {
            const auto words = splitWords(line);
            if (words.size() >= 2) cpu.setParameter("cpu.interrupts_total", words[1]);
        }
    }
}

struct TopologySummary {
    std::string socketCount;
    std::string cacheSummary;
};

TopologySummary readTopologySummary(const std::vector<DirEntry>& processors) {
    std::set<std::string> packages;
    std::set<std::string> caches;
    for (const DirEntry& entry : processors) {
        const std::string package = readTextFile(entry.path / "topology" / "physical_package_id");
        if (!package.empty()) packages.insert(package);
        for (const DirEntry& index : listDirectory(entry.path / "cache")) {
            if (!startsWith(index.name, "index")) continue;
            const std::string level = readTextFile(index.path / "level");
            const std::string type = readTextFile(index.path / "type");
            const std::string size = readTextFile(index.path / "size");
            if (!level.empty() && !type.empty() && !size.empty()) caches.insert("L" + level + ":" + type + ":" + size);
        }
    }
    return TopologySummary{packages.empty() ? kUnavailable : std::to_string(packages.size()),
                           join(std::vector<std::string>(caches.begin(), caches.end()), ", ")};
}

// Package numbers and cache descriptions are fixed for a given set of
// processors, and reading them costs a dozen files per processor: they are
// read again only when the processor folders or the online list change.
void setTopologySummary(DeviceInfo& cpu, const fs::path& cpuRoot, const std::string& onlineText) {
    static std::string cachedKey;
    static TopologySummary cached;
    static bool valid = false;
    std::vector<DirEntry> processors;
    std::string key = cpuRoot.string() + "|" + onlineText;
    for (DirEntry& entry : listDirectory(cpuRoot)) {
        const std::string& name = entry.name;
        if (name.size() <= 3 || !startsWith(name, "cpu") || name[3] < '0' || name[3] > '9') continue;
        key += "|" + name;
        processors.push_back(std::move(entry));
    }
    if (!valid || key != cachedKey) {
        cached = readTopologySummary(processors);
        cachedKey = std::move(key);
        valid = !processors.empty();
    }
    cpu.setParameter("cpu.socket_count", cached.socketCount);
    cpu.setParameter("cpu.cache_summary", cached.cacheSummary);
}

// Adds a counter to a sum; a count that is not a number is left out, and the
// sum stays at the largest value instead of wrapping.
void addCount(std::uint64_t& sum, const std::string& text) {
    std::uint64_t value = 0;
    if (text.empty() || !parseUnsigned64(text, value)) return;
    sum = value > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                  : sum + value;
}

// Keys of a processor that the kernel fixes while the processor exists: its
// frequency limits, place in the topology and the names and targets of its
// idle states. Read once per processor (fixedFacts()).
DeviceInfo readFixedCoreKeys(const fs::path& dir, const std::vector<DirEntry>& idleStates) {
    DeviceInfo fixed;
    static const std::pair<const char*, const char*> kFiles[] = {
        {"cpu_core.cpuinfo_min_freq_khz", "cpufreq/cpuinfo_min_freq"},
        {"cpu_core.cpuinfo_max_freq_khz", "cpufreq/cpuinfo_max_freq"},
        {"cpu_core.physical_package_id", "topology/physical_package_id"},
        {"cpu_core.core_id", "topology/core_id"},
    };
    for (const auto& [key, file] : kFiles) addFileIfExists(fixed, key, dir / file);
    for (const DirEntry& state : idleStates)
        for (const char* f : {"name", "desc", "default_status", "residency"})
            addFileIfExists(fixed, "cpu_core.idle." + state.name + "." + f, state.path / f);
    return fixed;
}

// The processor's idle states ("state0", ...); none without a cpuidle folder.
std::vector<DirEntry> listIdleStates(const fs::path& dir) {
    std::vector<DirEntry> states;
    for (DirEntry& entry : listDirectory(dir / "cpuidle"))
        if (startsWith(entry.name, "state")) states.push_back(std::move(entry));
    return states;
}

// The keys of a processor that move: online state, frequencies and the
// governor's limits (both set at run time), sibling lists (they change when a
// sibling goes offline), throttle counters and idle-state counters. True when
// the processor has a thermal_throttle folder.
bool addMovingProcessorKeys(DeviceInfo& core, const fs::path& dir, const std::vector<DirEntry>& idleStates) {
    addFileIfExists(core, "cpu_core.online", dir / "online");
    static const std::pair<const char*, const char*> kFiles[] = {
        {"cpu_core.scaling_cur_freq_khz", "cpufreq/scaling_cur_freq"},
        {"cpu_core.scaling_min_freq_khz", "cpufreq/scaling_min_freq"},
        {"cpu_core.scaling_max_freq_khz", "cpufreq/scaling_max_freq"},
        {"cpu_core.scaling_governor", "cpufreq/scaling_governor"},
        {"cpu_core.cpuinfo_cur_freq_khz", "cpufreq/cpuinfo_cur_freq"},
        {"cpu_core.thread_siblings_list", "topology/thread_siblings_list"},
        {"cpu_core.core_siblings_list", "topology/core_siblings_list"},
    };
    for (const auto& [key, file] : kFiles) addFileIfExists(core, key, dir / file);

    const fs::path throttle = dir / "thermal_throttle";
    const bool throttled = pathExists(throttle);
    if (throttled) {
        for (const char* f : {"package_throttle_count", "core_throttle_count", "package_throttle_max_time",
                              "core_throttle_max_time"})
            addFileIfExists(core, std::string("cpu_core.") + f, throttle / f);
    } else {
        core.setParameter("cpu_core.package_throttle_count", kUnavailable);
        core.setParameter("cpu_core.core_throttle_count", kUnavailable);
    }

    for (const DirEntry& state : idleStates)
        for (const char* f : {"usage", "time", "above", "below", "disable"})
            addFileIfExists(core, "cpu_core.idle." + state.name + "." + f, state.path / f);
    return throttled;
}

// Processor-wide keys that cannot change while the machine runs with the same
// processors online: the kernel's identity, the processor table's
// identification and the vulnerability states. /proc/cpuinfo alone is some
// 1.5 kB per processor of text to split; these keys were a sixth of an idle
// program's CPU when read every cycle.
DeviceInfo readFixedProcessorKeys(const fs::path& cpuRoot, bool& complete) {
    DeviceInfo fixed;
    struct utsname uts {};
    if (::uname(&uts) == 0) {
        fixed.setParameter("cpu.architecture", uts.machine);
        fixed.setParameter("kernel.sysname", uts.sysname);
        fixed.setParameter("kernel.release", uts.release);
        fixed.setParameter("kernel.version", uts.version);
    }

    const auto cpuinfo = parseKeyValueFile(rootfs::hostPath("/proc/cpuinfo"), ':');
    static const std::pair<const char*, const char*> kIdentity[] = {
        {"cpu.model_name", "model name"}, {"cpu.vendor_id", "vendor_id"}, {"cpu.cpu_family", "cpu family"},
        {"cpu.model", "model"},           {"cpu.stepping", "stepping"},   {"cpu.microcode", "microcode"},
        {"cpu.flags", "flags"},           {"cpu.bogomips", "bogomips"}};
    for (const auto& [key, field] : kIdentity) {
        const std::string value = getMapValue(cpuinfo, field);
        fixed.setParameter(key, value.empty() ? kUnavailable : value);
    }

    // The mitigation texts name the SMT state, which changes with the online
    // list; the facts are keyed by that list (fixedFacts()).
    const fs::path vulnerabilities = cpuRoot / "vulnerabilities";
    if (pathExists(vulnerabilities))
        for (const DirEntry& entry : listDirectory(vulnerabilities))
            addFileIfExists(fixed, "cpu.vulnerability." + normalizeName(entry.name), entry.path);

    // A processor table that could not be read is tried again next call.
    complete = !cpuinfo.empty();
    return fixed;
}

struct FixedCoreFacts {
    std::vector<std::string> idleStates;  // the state folders the keys were read for
    DeviceInfo keys;
};

struct FixedFacts {
    std::string key;  // the root and online list the facts were read for
    bool processorWideRead = false;
    DeviceInfo processorWide;
    std::map<std::string, FixedCoreFacts> cores;  // by processor name (cpu3)
};

// The fixed facts for the current root and online list: a new root (a fixture
// tree, a diagnostic tool) or a processor going on- or offline starts them afresh.
FixedFacts& fixedFacts(const fs::path& cpuRoot, const std::string& onlineText) {
    static FixedFacts facts;
    std::string key = cpuRoot.string() + "|" + onlineText;
    if (key != facts.key) {
        facts = FixedFacts{};
        facts.key = std::move(key);
    }
    if (!facts.processorWideRead) facts.processorWide = readFixedProcessorKeys(cpuRoot, facts.processorWideRead);
    return facts;
}

// A processor's fixed keys, read again only when its idle states change (an
// idle driver loaded or unloaded).
const DeviceInfo& fixedCoreKeys(FixedFacts& facts, const std::string& name, const fs::path& dir,
                                const std::vector<DirEntry>& idleStates) {
    FixedCoreFacts& core = facts.cores[name];
    std::vector<std::string> states;
    states.reserve(idleStates.size());
    for (const DirEntry& state : idleStates) states.push_back(state.name);
    if (core.keys.parameters.empty() || states != core.idleStates) {
        core.keys = readFixedCoreKeys(dir, idleStates);
        core.idleStates = std::move(states);
    }
    return core.keys;
}

}  // namespace

void SystemInfoCollector::collectCpuInfo(std::vector<DeviceInfo>& devices) const {
    const fs::path cpuRoot = rootfs::hostPath(kCpuRoot);
    // One reading of /proc/stat gives both the counters of the record and the
    // usage sample: the kernel sums every processor's counters and every
    // interrupt line for each read, so a second one costs as much again.
    const std::vector<std::string> stat = readLines(rootfs::hostPath("/proc/stat"));
    const std::vector<std::string> loadavg = readLines(rootfs::hostPath("/proc/loadavg"));

    std::map<std::string, CpuTimes> samples;
    for (const std::string& line : stat)
        if (auto sample = parseCpuTimesLine(line)) samples[sample->first] = sample->second;

    const std::string onlineText = readTextFile(cpuRoot / "online");
    FixedFacts& fixed = fixedFacts(cpuRoot, onlineText);

    DeviceInfo cpu = fixed.processorWide;
    cpu.kind = "cpu";
    cpu.name = "global";

    setListAndCount(cpu, "cpu.online_list", "cpu.online_count", onlineText);
    setListAndCount(cpu, "cpu.present_list", "cpu.present_count", readTextFile(cpuRoot / "present"));

    if (!loadavg.empty()) {
        const auto words = splitWords(loadavg.front());
        if (words.size() >= 5) {
            cpu.setParameter("cpu.loadavg_1m", words[0]);
            cpu.setParameter("cpu.loadavg_5m", words[1]);
            cpu.setParameter("cpu.loadavg_15m", words[2]);
            cpu.setParameter("cpu.runnable_entities", words[3]);
            cpu.setParameter("cpu.last_pid", words[4]);
        }
    }

    setFromStatLines(cpu, stat);

    CpuSampleHistory& history = cpuSampleHistory();
    const auto previousTotal = history.cpuTimesBefore.find("cpu");
    const auto currentTotal = samples.find("cpu");
    if (history.hasCpuTimesBefore && previousTotal != history.cpuTimesBefore.end() && currentTotal != samples.end())
        cpu.setParameter("cpu.usage_percent",
                         formatPercent(computeCpuUsagePercent(previousTotal->second, currentTotal->second)));
    else
        cpu.setParameter("cpu.usage_percent", kUnavailable);

    setTopologySummary(cpu, cpuRoot, onlineText);

    parsePressureFile(cpu, rootfs::hostPath("/proc/pressure/cpu"), "cpu.pressure.some", "cpu.pressure.full");

    const fs::path boost = cpuRoot / "cpufreq" / "boost";
    const fs::path pstate = cpuRoot / "intel_pstate";
    if (pathExists(boost)) {
        addFileIfExists(cpu, "cpu.frequency_boost", boost);
    } else {
        if (pathExists(pstate / "no_turbo")) addFileIfExists(cpu, "cpu.intel_pstate.no_turbo", pstate / "no_turbo");
        cpu.ensureParameter("cpu.frequency_boost", kUnavailable);
    }
    if (pathExists(pstate))
        for (const char* f : {"max_perf_pct", "min_perf_pct", "num_pstates", "turbo_pct", "max_pstate", "turbo_pstate"})
            addFileIfExists(cpu, std::string("cpu.intel_pstate.") + f, pstate / f);

    // The processor records first: the throttle totals are the sums of their counts.
    std::vector<DeviceInfo> cores;
    bool anyThrottle = false;
    std::uint64_t packageSum = 0;
    std::uint64_t coreSum = 0;
    for (const auto& [name, times] : samples) {
        if (!isProcessorName(name)) continue;
        const fs::path dir = cpuRoot / name;
        const std::vector<DirEntry> idleStates = listIdleStates(dir);
        DeviceInfo core = fixedCoreKeys(fixed, name, dir, idleStates);
        core.kind = "cpu_core";
        core.name = name;
        const std::string id = name.substr(3);
        core.setParameter("cpu_core.id", id.empty() ? kUnavailable : id);
        const auto before = history.cpuTimesBefore.find(name);
        core.setParameter("cpu_core.usage_percent", before == history.cpuTimesBefore.end()
                                                        ? kUnavailable
                                                        : formatPercent(computeCpuUsagePercent(before->second, times)));
        if (addMovingProcessorKeys(core, dir, idleStates)) {
            anyThrottle = true;
            addCount(packageSum, getParameterValue(core, "cpu_core.package_throttle_count"));
            addCount(coreSum, getParameterValue(core, "cpu_core.core_throttle_count"));
        }
        cores.push_back(std::move(core));
    }
    cpu.setParameter("cpu.package_throttle_count_total", anyThrottle ? std::to_string(packageSum) : kUnavailable);
    cpu.setParameter("cpu.core_throttle_count_total", anyThrottle ? std::to_string(coreSum) : kUnavailable);

    devices.push_back(std::move(cpu));
    for (DeviceInfo& core : cores) devices.push_back(std::move(core));

    history.cpuTimesBefore = std::move(samples);
    history.hasCpuTimesBefore = true;
}

}  // namespace storage_reader
