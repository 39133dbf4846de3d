#include "sources/linux_process_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include "app/clock.h"
#include "app/root_path.h"
#include "sources/proc_file.h"

namespace {

constexpr std::size_t kFileBuffer = 8192;
constexpr std::size_t kUptimeBuffer = 128;
constexpr std::size_t kPathBuffer = 512;  // the root folder of a fixture tree comes first
constexpr std::size_t kLinkBuffer = 4096;
constexpr std::int64_t kExeCacheNs = 10LL * 1000000000LL;
constexpr std::int64_t kMinRateIntervalNs = 1000000;  // 1 ms

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned decimal digits at p (stops at the first non-digit); saturates
// instead of wrapping. Advances p past the digits.
std::uint64_t readDigits(const char*& p) {
    std::uint64_t value = 0;
    for (; isDigit(*p); ++p) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// One stat field after blanks and tabs. The kernel writes some of them signed
// (tpgid is -1 for most processes, nice may be negative): a sign is read and a
// negative value counts as 0 in the unsigned fields used here. A field that is
// not a number is skipped whole and reads as 0; a missing one reads as 0.
std::uint64_t readStatField(const char*& p) {
    while (isBlankOrTab(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (!isDigit(*p)) {
        while (*p != '\0' && !isBlankOrTab(*p)) ++p;
        return 0;
    }
    const std::uint64_t value = readDigits(p);
    while (*p != '\0' && !isBlankOrTab(*p)) ++p;  // rest of a malformed word
    return negative ? 0 : value;
}

// Seconds since boot from /proc/uptime ("12345.67 ..."), read without the
// locale's decimal point; 0 when unreadable.
double readUptime(const std::string& procBase) {
    char path[kPathBuffer];
    std::snprintf(path, sizeof path, "%s/uptime", procBase.c_str());
    char text[kUptimeBuffer];
    if (proc_file::readInto(path, text, sizeof text) == 0) return 0.0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (!isDigit(*p)) return 0.0;
    double value = static_cast<double>(readDigits(p));
    if (*p == '.') {
        ++p;
        double scale = 0.1;
        for (; isDigit(*p); ++p, scale /= 10) value += (*p - '0') * scale;
    }
    return value;
}

bool startsWith(const char* line, std::size_t length, const char* key, std::size_t keyLength) {
    return length > keyLength && std::memcmp(line, key, keyLength) == 0;
}

}  // namespace

std::int64_t getClockTicksPerSec() {
    static const std::int64_t ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<std::int64_t>(value) : std::int64_t{100};
    }();
    return ticks;
}

std::int64_t getOnlineCPUs() {
    static const std::int64_t cpus = [] {
        const long value = ::sysconf(_SC_NPROCESSORS_ONLN);
        return value > 0 ? static_cast<std::int64_t>(value) : std::int64_t{1};
    }();
    return cpus;
}

bool lookupSystemUserName(std::uint32_t uid, std::string& name) {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_name == nullptr)
        return false;
    name = found->pw_name;
    return true;
}

std::unique_ptr<IProcessInfo> doCreateProcessInfo() { return std::make_unique<LinuxProcessInfo>(); }

LinuxProcessInfo::LinuxProcessInfo(std::int64_t ticksPerSec, std::int64_t onlineCpus, UserNameLookup lookupUser)
    : ticksPerSec_(ticksPerSec > 0 ? ticksPerSec : 100),
      onlineCpus_(onlineCpus > 0 ? onlineCpus : 1),
      lookupUser_(std::move(lookupUser)) {}

bool LinuxProcessInfo::getAllPIDs(std::vector<std::uint32_t>& out) {
    out.clear();
    DIR* dir = ::opendir(rootfs::hostPath("/proc").c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* p = entry->d_name;
        if (!isDigit(*p)) continue;
        const std::uint64_t value = readDigits(p);
        if (*p != '\0' || value == 0 || value > UINT32_MAX) continue;
        out.push_back(static_cast<std::uint32_t>(value));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return !out.empty();
}

bool LinuxProcessInfo::getExePath(std::uint32_t pid, std::string& out) const {
    return readExePath(rootfs::hostPath("/proc"), pid, out);
}

bool LinuxProcessInfo::readExePath(const std::string& procBase, std::uint32_t pid, std::string& out) const {
    out.clear();
    char path[kPathBuffer];
    std::snprintf(path, sizeof path, "%s/%u/exe", procBase.c_str(), pid);
    char target[kLinkBuffer];
    if (proc_file::readLinkInto(path, target, sizeof target) == 0) return false;
    out = target;
    return true;
}

bool LinuxProcessInfo::getCachedExePath(std::uint32_t pid, std::string& out) {
    const std::int64_t now = clockseam::monotonicNs();
    const auto cached = exeCache.find(pid);
    if (cached != exeCache.end() && now - cached->second.fetchedAt < kExeCacheNs) {
        out = cached->second.path;
        return !out.empty();
    }
    std::string path;
    if (procBase_.empty())
        getExePath(pid, path);
    else
        readExePath(procBase_, pid, path);  // inside a collection
    linux_process_info_exe_cache_entry& entry = exeCache[pid];
    entry.path = path;
    entry.fetchedAt = now;
    out = std::move(path);
    return !out.empty();
}

const std::string& LinuxProcessInfo::getUserName(std::uint32_t uid) {
    const auto known = userNames.find(uid);
    if (known != userNames.end()) {
        known->second.usedIn = collection_;
        return known->second.name;
    }
    std::string name;
    if (!lookupUser_ || !lookupUser_(uid, name) || name.empty()) name = std::to_string(uid);
    if (userNames.size() >= kMaxUserNames) {
        for (auto it = userNames.begin(); it != userNames.end();)
            it = it->second.usedIn != collection_ ? userNames.erase(it) : std::next(it);
    }
    return userNames.emplace(uid, UserName{std::move(name), collection_}).first->second.name;
}

bool LinuxProcessInfo::doFillProcessData(std::uint32_t pid, ProcessData& record, double uptime) {
    return fillProcessData(rootfs::hostPath("/proc"), pid, record, uptime);
}

bool LinuxProcessInfo::fillProcessData(const std::string& procBase, std::uint32_t pid, ProcessData& record,
                                       double uptime) {
    // The process's folder is opened once and its files read relative to it:
    // one path walk instead of four, and all files of the same process.
    char path[kPathBuffer];
    std::snprintf(path, sizeof path, "%s/%u", procBase.c_str(), pid);
    const struct Folder {
        int fd;
        ~Folder() {
            if (fd >= 0) ::close(fd);
        }
    } folder{proc_file::openFolder(path)};
    if (folder.fd < 0) return false;
    char text[kFileBuffer];

    // stat: "pid (name) S ppid ..."; the name may hold blanks and parentheses,
    // so it runs from the first '(' to the last ')'.
    const std::size_t statLength = proc_file::readAtInto(folder.fd, "stat", text, sizeof text);
    if (statLength == 0) return false;
    const char* open = static_cast<const char*>(std::memchr(text, '(', statLength));
    if (open == nullptr) return false;
    const char* close = nullptr;
    for (const char* c = text + statLength; c > open + 1;) {
        if (*--c == ')') {
            close = c;
            break;
        }
    }
    if (close == nullptr) return false;
    record.pid = pid;
    record.name.assign(open + 1, static_cast<std::size_t>(close - open - 1));
    const char* p = close + 1;
    while (isBlankOrTab(*p)) ++p;
    // The stat file ends in a line feed: a text that stops after the name has no state.
    record.state.assign(1, *p != '\0' && *p != '\n' ? *p : '?');
    while (*p != '\0' && !isBlankOrTab(*p)) ++p;
    std::uint64_t fields[19];  // kernel fields 4 to 22
    for (std::uint64_t& field : fields) field = readStatField(p);
    record.ppid = static_cast<std::uint32_t>(fields[0]);
    const std::uint64_t minorFaults = fields[10 - 4];
    const std::uint64_t majorFaults = fields[12 - 4];
    const std::uint64_t cpu = fields[14 - 4] + fields[15 - 4];
    const std::uint64_t startTicks = fields[22 - 4];

    // status: memory, threads, context switches and the real user id.
    const std::size_t statusLength = proc_file::readAtInto(folder.fd, "status", text, sizeof text);
    if (statusLength > 0) {
        struct Key {
            const char* text;
            std::size_t length;
            std::uint64_t value;
        };
        Key keys[] = {{"VmRSS:", 6, 0},
                      {"VmSize:", 7, 0},
                      {"VmSwap:", 7, 0},
                      {"Threads:", 8, 0},
                      {"voluntary_ctxt_switches:", 24, 0},
                      {"nonvoluntary_ctxt_switches:", 27, 0},
                      {"Uid:", 4, 0}};
        const char* line = text;
        const char* end = text + statusLength;
        while (line < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (lineEnd == nullptr) lineEnd = end;
            const std::size_t length = static_cast<std::size_t>(lineEnd - line);
            for (Key& key : keys) {
                if (!startsWith(line, length, key.text, key.length)) continue;
                const char* v = line + key.length;
                while (v < lineEnd && isBlankOrTab(*v)) ++v;
                key.value = v < lineEnd ? readDigits(v) : 0;
                break;
            }
            line = lineEnd + 1;
        }
        record.rssKB = keys[0].value;
        record.vmsizeKB = keys[1].value;
        record.swapKB = keys[2].value;
        record.threads = static_cast<std::uint32_t>(keys[3].value);
        record.voluntaryCtxSwitches = keys[4].value;
        record.involuntaryCtxSwitches = keys[5].value;
        record.user = getUserName(static_cast<std::uint32_t>(keys[6].value));
    }

    // The executable, read fresh (the filter's cache is only for selection).
    char target[kLinkBuffer];
    proc_file::readLinkAtInto(folder.fd, "exe", target, sizeof target);
    record.exePath = target;  // up to the first zero byte; empty when unreadable

    // I/O counters; unreadable for other users' processes.
    std::uint64_t io[7] = {0, 0, 0, 0, 0, 0, 0};
    bool ioAvailable = false;
    const std::size_t ioLength = proc_file::readAtInto(folder.fd, "io", text, sizeof text);
    if (ioLength > 0 && text[0] != '\0') {
        static const char* const names[7] = {"rchar",      "wchar",       "syscr",
                                             "syscw",      "read_bytes",  "write_bytes",
                                             "cancelled_write_bytes"};
        const char* line = text;
        const char* end = text + ioLength;
        while (line < end) {
            const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (lineEnd == nullptr) lineEnd = end;
            const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(lineEnd - line)));
            if (colon != nullptr) {
                const std::size_t keyLength = static_cast<std::size_t>(colon - line);
                for (int i = 0; i < 7; ++i) {
                    if (std::strlen(names[i]) != keyLength || std::memcmp(line, names[i], keyLength) != 0) continue;
                    const char* v = colon + 1;
                    while (v < lineEnd && isBlankOrTab(*v)) ++v;
                    io[i] = v < lineEnd ? readDigits(v) : 0;
                    if (i == 0) ioAvailable = true;
                    break;
                }
            }
            line = lineEnd + 1;
        }
    }

    // Age and faults.
    const double age = uptime - static_cast<double>(startTicks) / static_cast<double>(ticksPerSec_);
    record.uptimeSec = age > 0 ? static_cast<std::uint64_t>(age) : 0;
    record.minorFaults = minorFaults;
    record.majorFaults = majorFaults;

    // Rates against the previous sample of this process.
    const std::int64_t now = clockseam::monotonicNs();
    linux_process_info_snapshot& snapshot = snapshots[pid];
    const double dt = static_cast<double>(now - snapshot.sampleTime) / 1e9;
    const bool longEnough = now - snapshot.sampleTime > kMinRateIntervalNs;
    if (snapshot.valid && longEnough && snapshot.cpuTicks <= cpu) {
        const double busy = static_cast<double>(cpu - snapshot.cpuTicks) / static_cast<double>(ticksPerSec_);
        record.cpuPercent = static_cast<float>(busy / dt * 100.0 / static_cast<double>(onlineCpus_));
    }
    if (snapshot.ioValid && ioAvailable && longEnough) {
        const std::uint64_t before[4] = {snapshot.rchar, snapshot.wchar, snapshot.syscr, snapshot.syscw};
        double* rates[4] = {&record.readBps, &record.writeBps, &record.readOps, &record.writeOps};
        for (int i = 0; i < 4; ++i)
            if (before[i] <= io[i]) *rates[i] = static_cast<double>(io[i] - before[i]) / dt;
    }
    snapshot.cpuTicks = cpu;
    snapshot.rchar = io[0];
    snapshot.wchar = io[1];
    snapshot.syscr = io[2];
    snapshot.syscw = io[3];
    snapshot.sampleTime = now;
    snapshot.valid = true;
    snapshot.ioValid = ioAvailable;

    // The record takes the counters of this sample.
    record.rchar = io[0];
    record.wchar = io[1];
    record.syscr = io[2];
    record.syscw = io[3];
    record.readBytes = io[4];
    record.writeBytes = io[5];
    record.cancelledWriteBytes = io[6];
    record.ioAvailable = ioAvailable;
    return true;
}

bool LinuxProcessInfo::getProcessInfo(std::uint32_t pid, ProcessData& record) {
    ++collection_;
    const std::string procBase = rootfs::hostPath("/proc");
    return fillProcessData(procBase, pid, record, readUptime(procBase));
}

void LinuxProcessInfo::doMarkStale(std::uint32_t pid) {
    const auto found = snapshots.find(pid);
    if (found == snapshots.end()) return;
    found->second.valid = false;
    found->second.ioValid = false;
}

bool LinuxProcessInfo::doCollectAll(std::vector<ProcessData>& records, const ProcessFilter& filter) {
    records.clear();
    ++collection_;
    if (filter.names.empty()) return collectListedPids(records, filter.pids);
    if (!getAllPIDs(seen_)) return false;  // the maps stay as they are
    procBase_ = rootfs::hostPath("/proc");
    const double uptime = readUptime(procBase_);
    const bool all = std::find(filter.names.begin(), filter.names.end(), "*") != filter.names.end();
    std::string exePath;
    for (const std::uint32_t pid : seen_) {
        bool selected = all || std::find(filter.pids.begin(), filter.pids.end(), pid) != filter.pids.end();
        if (!selected && !filter.names.empty() && getCachedExePath(pid, exePath))
            selected = std::find(filter.names.begin(), filter.names.end(), exePath) != filter.names.end();
        if (!selected) {
            doMarkStale(pid);
            continue;
        }
        ProcessData record;
        if (fillProcessData(procBase_, pid, record, uptime)) records.push_back(std::move(record));
    }
    procBase_.clear();
    // seen_ is ascending (getAllPIDs sorts it): drop what belongs to ended processes.
    const auto ended = [this](std::uint32_t pid) { return !std::binary_search(seen_.begin(), seen_.end(), pid); };
    for (auto it = snapshots.begin(); it != snapshots.end();) it = ended(it->first) ? snapshots.erase(it) : std::next(it);
    for (auto it = exeCache.begin(); it != exeCache.end();) it = ended(it->first) ? exeCache.erase(it) : std::next(it);
    return !records.empty();
}

// A selection by process id alone (the program's own, each cycle) reads only
// those processes: listing /proc costs the kernel a walk over every process,
// a thousand entries for one record. What the listing would prune is pruned
// here too: every other process's sample (it would only go stale: a process
// selected again starts without rates either way), the executable paths (used
// only to select by path), and the sample of a listed process that is gone.
bool LinuxProcessInfo::collectListedPids(std::vector<ProcessData>& records, const std::vector<std::uint32_t>& pids) {
    seen_.assign(pids.begin(), pids.end());
    std::sort(seen_.begin(), seen_.end());
    seen_.erase(std::unique(seen_.begin(), seen_.end()), seen_.end());
    seen_.erase(std::remove(seen_.begin(), seen_.end(), 0u), seen_.end());
    procBase_ = rootfs::hostPath("/proc");
    const double uptime = readUptime(procBase_);
    for (const std::uint32_t pid : seen_) {
        ProcessData record;
        if (fillProcessData(procBase_, pid, record, uptime))
            records.push_back(std::move(record));
        else
            snapshots.erase(pid);
    }
    procBase_.clear();
    const auto listed = [this](std::uint32_t pid) { return std::binary_search(seen_.begin(), seen_.end(), pid); };
    for (auto it = snapshots.begin(); it != snapshots.end();) it = listed(it->first) ? std::next(it) : snapshots.erase(it);
    exeCache.clear();
    return !records.empty();
}
