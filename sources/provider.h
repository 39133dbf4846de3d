#pragma once
// The one door through which the processing thread reaches every data source
// of the machine. ProviderLinux is the implementation; tests substitute fakes.
#include <string>
#include <vector>

#include "sources/provider_results.h"

class Provider {
public:
    virtual HardwareInfoResult getHardwareInfo() = 0;
    virtual ProcessInfoResult getProcessInfo(const std::vector<std::string>& names,
                                             const std::vector<unsigned>& pids) = 0;
    virtual SystemEventsInfoResult getSystemEventsInfo() = 0;
    virtual int getSystemEventListSize() = 0;
    // Moves the journal cursor to the position of a getSystemEventsInfo result
    // once that result's events are stored; until then every read returns the
    // same entries again. False when the cursor could not be stored (it still
    // moves on for this run).
    virtual bool doCommitSystemEvents(const std::string& /*cursor*/) { return true; }
    virtual ~Provider() {}
};
