#pragma once
// The process reader: lists the processes under /proc (through the root seam),
// selects those a filter names and fills one ProcessData per process from its
// stat, status, exe and io files. Rates (CPU, I/O per second) come from the
// previous sample of the same process, which the reader keeps between calls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sources/process_records.h"

class IProcessInfo {
public:
    virtual bool doCollectAll(std::vector<ProcessData>& records, const ProcessFilter& filter) = 0;
    virtual bool getAllPIDs(std::vector<std::uint32_t>& out) = 0;
    virtual bool getProcessInfo(std::uint32_t pid, ProcessData& record) = 0;
    virtual ~IProcessInfo() {}
};

std::unique_ptr<IProcessInfo> doCreateProcessInfo();

// Clock ticks per second, read once (100 when the system answers 0 or less).
std::int64_t getClockTicksPerSec();
// Online CPUs, read once (1 when the system answers 0 or less).
std::int64_t getOnlineCPUs();

// Looks a user id up in the user database: true with the name when it has one.
using UserNameLookup = std::function<bool(std::uint32_t uid, std::string& name)>;
// The system's lookup (getpwuid_r).
bool lookupSystemUserName(std::uint32_t uid, std::string& name);

struct linux_process_info_snapshot {
    std::uint64_t cpuTicks = 0;
    std::uint64_t rchar = 0;
    std::uint64_t wchar = 0;
    std::uint64_t syscr = 0;
    std::uint64_t syscw = 0;
    std::int64_t sampleTime = 0;  // monotonic nanoseconds
    bool valid = false;
    bool ioValid = false;
};

struct linux_process_info_exe_cache_entry {
    std::string path;
    std::int64_t fetchedAt = 0;  // monotonic nanoseconds
};

class LinuxProcessInfo : public IProcessInfo {
public:
    // User names kept beyond those of the processes being read: once the
    // cache holds this many, a new name first drops every name not used in
    // the current collection. So a machine that cycles through many
    // short-lived user ids keeps it small, and one with more live users than
    // this keeps theirs instead of looking them all up again every cycle.
    static constexpr std::size_t kMaxUserNames = 256;

    // The defaults are the system's; tests give their own tick rate, CPU
    // count and user database.
    explicit LinuxProcessInfo(std::int64_t ticksPerSec = getClockTicksPerSec(),
                              std::int64_t onlineCpus = getOnlineCPUs(),
                              UserNameLookup lookupUser = lookupSystemUserName);

    bool doCollectAll(std::vector<ProcessData>& records, const ProcessFilter& filter) override;
    bool getAllPIDs(std::vector<std::uint32_t>& out) override;
    bool getProcessInfo(std::uint32_t pid, ProcessData& record) override;

    bool getExePath(std::uint32_t pid, std::string& out) const;
    bool getCachedExePath(std::uint32_t pid, std::string& out);
    bool doFillProcessData(std::uint32_t pid, ProcessData& record, double uptime);
    void doMarkStale(std::uint32_t pid);

private:
    const std::string& getUserName(std::uint32_t uid);
    // The two above with the /proc folder already mapped through the root
    // seam, once per collection instead of once per process.
    bool readExePath(const std::string& procBase, std::uint32_t pid, std::string& out) const;
    bool fillProcessData(const std::string& procBase, std::uint32_t pid, ProcessData& record, double uptime);
    // doCollectAll for a filter without names: only the given processes, no listing.
    bool collectListedPids(std::vector<ProcessData>& records, const std::vector<std::uint32_t>& pids);

    std::unordered_map<std::uint32_t, linux_process_info_snapshot> snapshots;
    std::unordered_map<std::uint32_t, linux_process_info_exe_cache_entry> exeCache;
    struct UserName {
        std::string name;
        std::uint64_t usedIn = 0;  // the collection that last used it
    };
    std::unordered_map<std::uint32_t, UserName> userNames;

    std::int64_t ticksPerSec_;
    std::int64_t onlineCpus_;
    UserNameLookup lookupUser_;
    std::vector<std::uint32_t> seen_;  // reused between collections
    std::string procBase_;             // /proc through the root seam, for the current collection
    std::uint64_t collection_ = 0;     // counts doCollectAll and getProcessInfo calls
};
