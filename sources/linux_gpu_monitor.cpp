/*
 * Collects per-process GPU memory and engine use from the NVIDIA query tool and from the DRM
 * fdinfo statistics of descriptors open on /dev/dri. doDetect must run first to set hasDri and
 * hasNvidia. Each refresh clears processUsage, fills memory from the tool, then lets the DRM pass
 * add engine percentages and, where the tool left memory at zero, memory in MiB. Between calls the
 * DRM pass keeps its last time, each process's previous engine total and whether a process had DRM
 * descriptors, which throttles scans.
 */
#include "sources/linux_gpu_monitor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/clock.h"
#include "app/root_path.h"
#include "sources/proc_file.h"

namespace {

// A DRM pass within 0.5 s of the last one returns at once, leaving processUsage with only the
// tool's figures.
constexpr std::int64_t kDrmPassNs = 500000000LL;         // at most one DRM pass per 0.5 s
constexpr std::int64_t kNoDrmRetryNs = 5000000000LL;     // a process without DRM files: look again after 5 s
constexpr std::int64_t kNvidiaRetryNs = 60000000000LL;   // after a failed query, ask again after 60 s
constexpr std::size_t kPathBuffer = 512;
constexpr std::size_t kLinkBuffer = 160;
constexpr std::size_t kFdinfoBuffer = 2048;
constexpr double kTwoTo64 = 18446744073709551616.0;

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [begin, end) without the characters getTrimmed removes.
void trimRange(const char*& begin, const char*& end) {
    while (begin < end && isTrimmed(*begin)) ++begin;
    while (end > begin && isTrimmed(end[-1])) --end;
}

// Unsigned decimal number at the start of text (leading blanks allowed, the
// rest ignored); false without digits or beyond max.
bool readUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || !isDigit(text[i])) return false;
    value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Overflow is caught before multiplying; with max 4294967295 and value 429496729, digit 6
        // fails since 429496729 > 429496728, while digit 5 passes and gives 4294967295.
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// A DRM value's number: the longest run of "+-.0-9" at its start, read as a
// decimal (without the locale's decimal point). False when it has no digit.
bool readDrmNumber(const char*& p, const char* end, double& number) {
    // The run stops at the first character outside "+-.0-9", so for "512 KiB" p ends at the blank
    // before the unit.
    const char* runEnd = p;
    while (runEnd < end && (isDigit(*runEnd) || *runEnd == '+' || *runEnd == '-' || *runEnd == '.')) ++runEnd;
    const char* q = p;
    bool negative = false;
    // Only a leading sign counts; a later sign or second point ends the parse, yet p still moves
    // past the whole run, so "1.2.3" reads as 1.2.
    if (q < runEnd && (*q == '+' || *q == '-')) negative = *q++ == '-';
    bool digits = false;
    double value = 0.0;
    for (; q < runEnd && isDigit(*q); ++q, digits = true) value = value * 10.0 + (*q - '0');
    if (q < runEnd && *q == '.') {
        double scale = 0.1;
        for (++q; q < runEnd && isDigit(*q); ++q, scale /= 10.0, digits = true) value += (*q - '0') * scale;
    }
    p = runEnd;
    if (!digits) return false;
    number = negative ? -value : value;
    return true;
}

// number × factor as an unsigned 64-bit count; false when negative, not finite
// or too large (such a value is skipped rather than cast).
bool toCount(double number, double factor, std::uint64_t& out) {
    const double value = number * factor;
    // 2^64 itself does not fit, so the bound is exclusive and only admitted values reach the cast.
    if (!std::isfinite(value) || value < 0.0 || value >= kTwoTo64) return false;
    out = static_cast<std::uint64_t>(value);
    return true;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool equals(const char* begin, const char* end, const char* word) {
    const std::size_t n = std::strlen(word);
    return static_cast<std::size_t>(end - begin) == n && std::memcmp(begin, word, n) == 0;
}

bool startsWith(const char* begin, const char* end, const char* word) {
    const std::size_t n = std::strlen(word);
    return static_cast<std::size_t>(end - begin) >= n && std::memcmp(begin, word, n) == 0;
}

double engineUnitNs(const char* begin, const char* end) {
    // An empty unit counts as nanoseconds; an unknown one yields 0, which the caller takes as a
    // line to skip.
    if (begin == end || equals(begin, end, "ns")) return 1.0;
    if (equals(begin, end, "us")) return 1e3;
    if (equals(begin, end, "ms")) return 1e6;
    if (equals(begin, end, "s")) return 1e9;
    return 0.0;
}

}  // namespace

std::string getTrimmed(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    trimRange(begin, end);
    return std::string(begin, end);
}

// An unknown unit yields 0 and the memory line is skipped; KB, MB and GB are taken as powers of
// 1024.
std::uint64_t getMemUnitFactor(const std::string& unit) {
    if (unit.empty() || unit == "B") return 1;
    if (unit == "KiB" || unit == "kB" || unit == "KB") return 1024;
    if (unit == "MiB" || unit == "MB") return 1048576;
    if (unit == "GiB" || unit == "GB") return 1073741824;
    return 0;
}

bool parseDrmFdinfo(const char* text, std::size_t length, std::uint64_t& memBytes, std::uint64_t& engineNs) {
    memBytes = 0;
    engineNs = 0;
    // Only complete lines: a text cut by the buffer loses its last, partial line.
    const char* end = text + length;
    while (end > text && end[-1] != '\n') --end;
    if (end == text) return false;
    bool hasDrm = false;
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (lineEnd == nullptr) lineEnd = end;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(lineEnd - line)));
        const char* next = lineEnd + 1;
        // Keys shorter than six characters or not starting with "drm-" are skipped.
        if (colon == nullptr || colon - line < 6 || !startsWith(line, colon, "drm-")) {
            line = next;
            continue;
        }
        const char* value = colon + 1;
        const char* valueEnd = lineEnd;
        trimRange(value, valueEnd);
        double number = 0.0;
        const char* unit = value;
        if (!readDrmNumber(unit, valueEnd, number)) {
            line = next;
            continue;
        }
        const char* unitEnd = valueEnd;
        trimRange(unit, unitEnd);
        std::uint64_t count = 0;
        // VRAM and GTT add into one total: "drm-memory-vram: 512 MiB" and "drm-memory-gtt: 16 MiB"
        // give 553648128 bytes. Engine keys sum likewise, e.g. 1500 ns and 2 us make 3500 ns.
        if (equals(line, colon, "drm-memory-vram") || equals(line, colon, "drm-memory-gtt")) {
            const std::uint64_t factor = getMemUnitFactor(std::string(unit, unitEnd));
            if (factor > 0 && toCount(number, static_cast<double>(factor), count)) {
                memBytes = saturatingAdd(memBytes, count);
                hasDrm = true;
            }
        } else if (colon - line >= 12 && startsWith(line, colon, "drm-engine-") &&
                   !startsWith(line, colon, "drm-engine-capacity-")) {
            // drm-engine-capacity-* counts engines of a class, not busy time.
            const double scale = engineUnitNs(unit, unitEnd);
            if (scale > 0.0 && toCount(number, scale, count)) {
                engineNs = saturatingAdd(engineNs, count);
                hasDrm = true;
            }
        }
        line = next;
    }
    // True only when a memory or engine line was taken; a descriptor with other drm- keys alone
    // counts as none.
    return hasDrm;
}

std::unique_ptr<IGPUMonitor> doCreateGPUMonitor() { return std::make_unique<LinuxGPUMonitor>(); }

LinuxGPUMonitor::LinuxGPUMonitor(command_runner::Limits toolLimits) : toolLimits_(toolLimits) {}

void LinuxGPUMonitor::doDetect() {
    struct stat info {};
    hasDri = ::stat(rootfs::hostPath("/dev/dri").c_str(), &info) == 0;
    std::string output;
    // Detected only when the tool exits 0: a failing run's message is no answer.
    hasNvidia = command_runner::run({"nvidia-smi", "--query-gpu=name", "--format=csv,noheader"}, output,
                                    toolLimits_) &&
                !getTrimmed(output).empty();
}

const std::unordered_map<std::uint32_t, GPUProcessUsage>& LinuxGPUMonitor::getProcessUsage() const {
    return processUsage;
}

void LinuxGPUMonitor::doRefresh() {
    processUsage.clear();
    if (hasNvidia) doNvidiaPass();
    if (hasDri) doDrmPass(nullptr);
}

void LinuxGPUMonitor::doNvidiaPass() {
    const std::int64_t now = clockseam::monotonicNs();
    // After a failed query, calls within 60 s skip the tool, so a failing tool is run at most once
    // a minute.
    if (now < nvidiaRetryAt_) return;
    std::string output;
    if (!command_runner::run(
            {"nvidia-smi", "--query-compute-apps=pid,used_memory", "--format=csv,noheader,nounits"}, output,
            toolLimits_)) {
        nvidiaRetryAt_ = now + kNvidiaRetryNs;
        return;
    }
    std::size_t start = 0;
    std::vector<std::string> fields;
    // Each line is split at the commas within it; fields are trimmed, and the last runs to the
    // line's end.
    while (start < output.size()) {
        std::size_t lineEnd = output.find('\n', start);
        if (lineEnd == std::string::npos) lineEnd = output.size();
        fields.clear();
        std::size_t fieldStart = start;
        for (;;) {
            const std::size_t comma = output.find(',', fieldStart);
            const std::size_t fieldEnd = comma == std::string::npos || comma > lineEnd ? lineEnd : comma;
            fields.push_back(getTrimmed(output.substr(fieldStart, fieldEnd - fieldStart)));
            if (fieldEnd == lineEnd) break;
            fieldStart = fieldEnd + 1;
        }
        start = lineEnd + 1;
        std::uint64_t pid = 0;
        std::uint64_t memory = 0;
        // Only the first two fields are used; the pid must fit 32 bits, and a pid on two lines
        // keeps the later line's memory.
        if (fields.size() < 2 || !readUnsigned(fields[0], UINT32_MAX, pid) ||
            !readUnsigned(fields[1], UINT64_MAX, memory))
            continue;  // a short line, "[N/A]" or garbage
        processUsage[static_cast<std::uint32_t>(pid)].memoryMB = memory;
    }
}

void LinuxGPUMonitor::doRefreshFor(const std::vector<std::uint32_t>& pids) {
    processUsage.clear();
    if (hasNvidia) doNvidiaPass();
    if (hasDri) doDrmPass(&pids);
}

void LinuxGPUMonitor::doScanDescriptors(const std::string& procBase, const char* name, std::uint32_t pid,
                                        std::int64_t now) {
    const auto state = pidFdState.find(pid);
    // A process that had no DRM descriptors at its last scan waits 5 s; one with DRM, or not yet
    // seen, is scanned each pass.
    if (state != pidFdState.end() && !state->second.hasDrm && now - state->second.scannedAt < kNoDrmRetryNs) return;
    char path[kPathBuffer];
    if (std::snprintf(path, sizeof path, "%s/%s/fd", procBase.c_str(), name) >= static_cast<int>(sizeof path)) return;
    DIR* fds = ::opendir(path);
    if (fds == nullptr) return;
    // Links and statistics are read relative to the open folders: no path
    // walk through /proc per descriptor, which is most of the cost of a
    // process with hundreds of descriptors.
    const int fdFolder = ::dirfd(fds);
    int fdinfoFolder = -1;  // opened at the first DRM descriptor; most processes have none
    char target[kLinkBuffer];
    char info[kFdinfoBuffer];
    std::uint64_t memTotal = 0;
    std::uint64_t engineTotal = 0;
    bool hasDrm = false;
    while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        // Only descriptors whose link target starts with /dev/dri/ are examined; a read returning
        // 0 skips the descriptor.
        if (proc_file::readLinkAtInto(fdFolder, fd->d_name, target, sizeof target) == 0 ||
            std::strncmp(target, "/dev/dri/", 9) != 0)
            continue;
        if (fdinfoFolder < 0) {
            if (std::snprintf(path, sizeof path, "%s/%s/fdinfo", procBase.c_str(), name) >=
                static_cast<int>(sizeof path))
                break;
            fdinfoFolder = proc_file::openFolder(path);
            if (fdinfoFolder < 0) break;
        }
        // An fdinfo longer than the buffer loses its cut last line in parseDrmFdinfo; an empty
        // read skips the descriptor.
        const std::size_t length = proc_file::readAtInto(fdinfoFolder, fd->d_name, info, sizeof info);
        if (length == 0) continue;
        std::uint64_t fdMem = 0;
        std::uint64_t fdEngine = 0;
        if (!parseDrmFdinfo(info, length, fdMem, fdEngine)) continue;
        hasDrm = true;
        // Descriptors of one process often share a DRM client: the largest counts.
        if (fdMem > memTotal) memTotal = fdMem;
        if (fdEngine > engineTotal) engineTotal = fdEngine;
    }
    if (fdinfoFolder >= 0) ::close(fdinfoFolder);
    ::closedir(fds);
    // The state is stored even when nothing was found, which starts the 5 s wait; a process whose
    // fd folder could not be opened gets no state and is tried next pass.
    pidFdState[pid] = linux_gpu_monitor_pid_fd_state{hasDrm, now};
    if (hasDrm) {
        // Zero totals are left out, so such a process adds no figure.
        if (engineTotal != 0) engine_[pid] = engineTotal;
        if (memTotal != 0) memory_[pid] = memTotal;
    }
}

void LinuxGPUMonitor::doDrmPass(const std::vector<std::uint32_t>* pids) {
    const std::int64_t now = clockseam::monotonicNs();
    // The first call always runs; later ones within kDrmPassNs return without touching any state.
    if (hasLastScan && now - lastScanTime < kDrmPassNs) return;
    lastScanTime = now;
    hasLastScan = true;

    // engine_ and memory_ hold only this pass's totals, while previousEngineNs keeps the last
    // pass's engine totals for the percentage.
    engine_.clear();
    memory_.clear();
    seen_.clear();
    const std::string procBase = rootfs::hostPath("/proc");
    if (pids != nullptr) {
        // Only the processes whose figures are wanted: the others' descriptors
        // are not walked at all, and their states are dropped below.
        char name[16];
        for (const std::uint32_t pid : *pids) {
            seen_.insert(pid);
            std::snprintf(name, sizeof name, "%u", pid);
            doScanDescriptors(procBase, name, pid, now);
        }
    } else {
        DIR* proc = ::opendir(procBase.c_str());
        if (proc == nullptr) return;
        while (const dirent* entry = ::readdir(proc)) {
            const char* name = entry->d_name;
            // Only all-digit names that fit 32 bits count as processes; "." and "self" are
            // skipped.
            bool numeric = *name != '\0';
            std::uint64_t value = 0;
            for (const char* c = name; *c != '\0' && numeric; ++c) {
                numeric = isDigit(*c);
                value = value * 10 + static_cast<std::uint64_t>(*c - '0');
                if (value > UINT32_MAX) numeric = false;
            }
            if (!numeric) continue;
            const std::uint32_t pid = static_cast<std::uint32_t>(value);
            seen_.insert(pid);
            doScanDescriptors(procBase, name, pid, now);
        }
        ::closedir(proc);
    }

    // States of processes not met in this pass are dropped, so the map holds only pids from this
    // pass.
    for (auto it = pidFdState.begin(); it != pidFdState.end();)
        it = seen_.count(it->first) != 0 ? std::next(it) : pidFdState.erase(it);

    // The percent is busy nanoseconds over elapsed ones, only for processes whose total exists
    // from the last pass and did not shrink: 250000000 ns more over 500000000 ns is 50. Gaps of 1
    // ms or less give none.
    if (hasPreviousEngineTime && now - previousEngineTime > 1000000) {
        const double elapsedNs = static_cast<double>(now - previousEngineTime);
        for (const auto& [pid, total] : engine_) {
            const auto before = previousEngineNs.find(pid);
            if (before == previousEngineNs.end() || total < before->second) continue;
            const double percent = static_cast<double>(total - before->second) / elapsedNs * 100.0;
            if (percent > 0.0) {
                GPUProcessUsage& usage = processUsage[pid];
                usage.enginePercent = percent;
                usage.hasEnginePercent = true;
            }
        }
    }
    // The swap makes this pass's totals the next baseline; engine_ then holds the old ones until
    // the next pass clears it.
    previousEngineNs.swap(engine_);
    previousEngineTime = now;
    hasPreviousEngineTime = true;

    for (const auto& [pid, bytes] : memory_) {
        GPUProcessUsage& usage = processUsage[pid];
        // DRM memory fills only a process whose memoryMB is still zero, rounded to the nearest MiB
        // with halves up: 1572864 bytes is 1.5 MiB and gives 2.
        if (usage.memoryMB == 0) usage.memoryMB = bytes / 1048576 + (bytes % 1048576 >= 524288 ? 1 : 0);
    }
}
