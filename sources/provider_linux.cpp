#include "sources/provider_linux.h"

#include "hardware/hardware_reader.h"
#include "sources/event_reader.h"

ProviderLinux::ProviderLinux()
    : hardwareReader_(std::make_unique<HardwareReader>()), eventReader_(std::make_unique<EventReader>()) {}

ProviderLinux::~ProviderLinux() = default;

HardwareInfoResult ProviderLinux::getHardwareInfo() {
    const HardwareReader::Info info = hardwareReader_->getHardwareInfo();
    return HardwareInfoResult{info.updatedCount, info.parameterCount, info.data};
}

ProcessInfoResult ProviderLinux::getProcessInfo(const std::vector<std::string>& /*names*/,
                                                const std::vector<unsigned>& /*pids*/) {
    // No process metrics service yet: no process groups.
    nlohmann::json data = nlohmann::json::object();
    return ProcessInfoResult{ProcessInfoResult::countOf(data), std::move(data)};
}

SystemEventsInfoResult ProviderLinux::getSystemEventsInfo() { return eventReader_->getEvents(); }

int ProviderLinux::getSystemEventListSize() { return eventReader_->getListSize(); }
