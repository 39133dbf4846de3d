#pragma once
// Graphics memory and engine use per process, from two sources: the NVIDIA
// query tool (memory of processes on NVIDIA cards) and the DRM usage
// statistics the kernel publishes in /proc/<pid>/fdinfo/<fd> for every open
// file under /dev/dri (memory and engine busy time on other drivers).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sources/command_runner.h"

struct GPUProcessUsage {
    std::uint64_t memoryMB = 0;    // mebibytes; 0 = none reported
    double enginePercent = 0.0;    // busy time of all engines between two scans; may exceed 100
    bool hasEnginePercent = false;
};

class IGPUMonitor {
public:
    virtual void doDetect() = 0;
    virtual void doRefresh() = 0;
    virtual const std::unordered_map<std::uint32_t, GPUProcessUsage>& getProcessUsage() const = 0;
    virtual ~IGPUMonitor() {}
    // doRefresh for a caller that reads the figures of these processes only:
    // a monitor may then leave the others out. By default the same as
    // doRefresh.
    virtual void doRefreshFor(const std::vector<std::uint32_t>& pids) {
        (void)pids;
        doRefresh();
    }
};

std::unique_ptr<IGPUMonitor> doCreateGPUMonitor();

// Text without leading and trailing blanks, tabs, line feeds and carriage returns.
std::string getTrimmed(const std::string& text);
// Bytes per memory unit: 1 for "" and "B", 1024 for "KiB"/"kB"/"KB", 1048576 for
// "MiB"/"MB", 1073741824 for "GiB"/"GB"; 0 for anything else.
std::uint64_t getMemUnitFactor(const std::string& unit);

// The DRM statistics of one descriptor's fdinfo text (only complete lines
// count): memBytes is the sum of the drm-memory-vram and drm-memory-gtt lines,
// engineNs the sum of the drm-engine-* busy times. Values that are negative or
// do not fit 64 bits are skipped. True when any usable statistic was found.
bool parseDrmFdinfo(const char* text, std::size_t length, std::uint64_t& memBytes, std::uint64_t& engineNs);

class LinuxGPUMonitor : public IGPUMonitor {
public:
    struct linux_gpu_monitor_pid_fd_state {
        bool hasDrm = false;
        std::int64_t scannedAt = 0;  // monotonic nanoseconds
    };

    explicit LinuxGPUMonitor(command_runner::Limits toolLimits = command_runner::Limits());

    void doDetect() override;
    void doRefresh() override;
    const std::unordered_map<std::uint32_t, GPUProcessUsage>& getProcessUsage() const override;
    // The DRM pass walks the descriptors of the given processes only; the
    // vendor tool's answer is taken whole as in doRefresh.
    void doRefreshFor(const std::vector<std::uint32_t>& pids) override;

private:
    void doNvidiaPass();
    // Every process under /proc when pids is null, else only those.
    void doDrmPass(const std::vector<std::uint32_t>* pids);
    void doScanDescriptors(const std::string& procBase, const char* name, std::uint32_t pid, std::int64_t now);

    std::unordered_map<std::uint32_t, GPUProcessUsage> processUsage;
    std::unordered_map<std::uint32_t, std::uint64_t> previousEngineNs;
    std::int64_t previousEngineTime = 0;  // monotonic nanoseconds
    bool hasPreviousEngineTime = false;
    bool hasNvidia = false;
    bool hasDri = false;
    std::unordered_map<std::uint32_t, linux_gpu_monitor_pid_fd_state> pidFdState;
    std::int64_t lastScanTime = 0;
    bool hasLastScan = false;

    command_runner::Limits toolLimits_;
    // A query that failed (the tool hung, crashed or answered an error) is
    // not repeated before this time, so a wedged driver does not cost every
    // cycle a timeout and a stuck tool process.
    std::int64_t nvidiaRetryAt_ = 0;  // monotonic nanoseconds
    // Reused between DRM passes so that a pass allocates nothing once warm.
    std::unordered_map<std::uint32_t, std::uint64_t> engine_;
    std::unordered_map<std::uint32_t, std::uint64_t> memory_;
    std::unordered_set<std::uint32_t> seen_;
};
