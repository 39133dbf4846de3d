#pragma once
// Linux implementation of the provider. It forwards each operation to one
// source: the hardware reader (hardware list), the event reader (journal
// entries and the event-source table) and the process metrics service.
//
// The event reader is being written separately; until it exists its
// operation answers with an empty result (no journal entries, an empty
// event-source table).
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/provider.h"

class HardwareReader;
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

private:
    // Declared first so that it is destroyed last of the sources.
    std::unique_ptr<HardwareReader> hardwareReader_;
    // Stand-in for the event reader's event-source table, so that the pointer in
    // SystemEventsInfoResult is valid for the provider's life as the record
    // promises. It moves into the event reader when that is written.
    nlohmann::json eventSourceTable_ = nlohmann::json::array();
    // Declared last so that it is destroyed first.
    std::unique_ptr<ProcessMetricsAPI> processMetrics_;
};
