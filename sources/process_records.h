#pragma once
// Plain records that carry process metrics between the process reader, the
// process metrics service and the provider.
#include <cstdint>
#include <string>
#include <vector>

// Which processes to collect. Both lists empty selects nothing.
struct ProcessFilter {
    std::vector<std::uint32_t> pids;  // always selected
    std::vector<std::string> names;   // executable paths, matched byte for byte; "*" selects every process
};

// How to select and sort collected records.
struct MetricsQuery {
    std::string sortBy;    // "mem", "io", "gpu", "pid"; anything else sorts by CPU use
    bool gpuOnly = false;  // keep only records with hasGpuInfo
};

// One process. The reader fills everything but the last three fields, which
// the metrics service fills from the graphics monitor.
struct ProcessData {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string name;     // command name (bytes as the kernel gives them)
    std::string exePath;  // executable path; empty when it cannot be read
    std::string user;     // owner's name (real uid), or the uid in decimal
    std::string state;    // one-character kernel state, "?" when missing
    float cpuPercent = 0.0f;  // since the previous sample, percent of all online CPUs
    std::uint64_t rssKB = 0;
    std::uint64_t vmsizeKB = 0;
    std::uint64_t swapKB = 0;
    std::uint32_t threads = 0;
    std::uint64_t uptimeSec = 0;
    std::uint64_t minorFaults = 0;
    std::uint64_t majorFaults = 0;
    std::uint64_t voluntaryCtxSwitches = 0;
    std::uint64_t involuntaryCtxSwitches = 0;
    std::uint64_t rchar = 0;
    std::uint64_t wchar = 0;
    std::uint64_t syscr = 0;
    std::uint64_t syscw = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t writeBytes = 0;
    std::uint64_t cancelledWriteBytes = 0;
    bool ioAvailable = false;
    double readBps = 0.0;   // growth of rchar per second
    double writeBps = 0.0;  // growth of wchar per second
    double readOps = 0.0;   // growth of syscr per second
    double writeOps = 0.0;  // growth of syscw per second
    std::uint64_t gpuMemoryMB = 0;
    bool hasGpuInfo = false;
    double gpuEnginePercent = 0.0;
};
