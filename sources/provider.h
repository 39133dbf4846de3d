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
    virtual ~Provider() {}
};
