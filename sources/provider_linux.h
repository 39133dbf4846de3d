#pragma once
// Linux implementation of the provider. It forwards each operation to one
// source: the hardware reader (hardware list), the event reader (journal
// entries and the event-source table) and the process metrics service.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/provider.h"

class HardwareReader;
class EventReader;
class ProcessMetricsAPI;

class ProviderLinux : public Provider {
public:
    ProviderLinux();
    ~ProviderLinux() override;
    ProviderLinux(const ProviderLinux&) = delete;
    ProviderLinux& operator=(const ProviderLinux&) = delete;

    HardwareInfoResult getHardwareInfo() override;
    ProcessInfoResult getProcessInfo(const std::vector<std::string>& names,
                                     const std::vector<unsigned>& pids) override;
    SystemEventsInfoResult getSystemEventsInfo() override;
    int getSystemEventListSize() override;
    bool doCommitSystemEvents(const std::string& cursor) override;

private:
    // Declared first so that it is destroyed last of the sources.
    std::unique_ptr<HardwareReader> hardwareReader_;
    std::unique_ptr<EventReader> eventReader_;
    // Declared last so that it is destroyed first.
    std::unique_ptr<ProcessMetricsAPI> processMetrics_;
};
