/*
 * Linux provider that forwards each call to its hardware reader, event reader or process metrics
 * service and wraps their answers in the provider's result records.
 */
#include "sources/provider_linux.h"

#include "hardware/hardware_reader.h"
#include "sources/event_reader.h"
#include "sources/process_metrics_api.h"

ProviderLinux::ProviderLinux()
    : hardwareReader_(std::make_unique<HardwareReader>()),
      eventReader_(std::make_unique<EventReader>()),
      processMetrics_(std::make_unique<ProcessMetricsAPI>(ProcessFilter{})) {}

ProviderLinux::~ProviderLinux() = default;

HardwareInfoResult ProviderLinux::getHardwareInfo() {
    const HardwareReader::Info info = hardwareReader_->getHardwareInfo();
    return HardwareInfoResult{info.updatedCount, info.parameterCount, info.data};
}

ProcessInfoResult ProviderLinux::getProcessInfo(const std::vector<std::string>& names,
                                                const std::vector<unsigned>& pids) {
    ProcessFilter filter;
    filter.pids.assign(pids.begin(), pids.end());
    filter.names = names;
    // Each call replaces the whole filter and refreshes, so the answer reflects only this call's
    // names and pids. "cpu" is no special key and falls through to the CPU-use order; count
    // becomes the number of executable groups.
    processMetrics_->setFilter(filter);
    processMetrics_->doRefresh();
    nlohmann::json data = processMetrics_->getProcessesJSON(MetricsQuery{"cpu", false});
    return ProcessInfoResult{ProcessInfoResult::countOf(data), std::move(data)};
}

SystemEventsInfoResult ProviderLinux::getSystemEventsInfo() { return eventReader_->getEvents(); }

int ProviderLinux::getSystemEventListSize() { return eventReader_->getListSize(); }

bool ProviderLinux::doCommitSystemEvents(const std::string& cursor) { return eventReader_->doCommitCursor(cursor); }
