#include "sources/provider_linux.h"

ProviderLinux::ProviderLinux() = default;

ProviderLinux::~ProviderLinux() = default;

HardwareInfoResult ProviderLinux::getHardwareInfo() {
    // No hardware reader yet: no devices, no parameters.
    return HardwareInfoResult{0, 0, nlohmann::json::array()};
}

ProcessInfoResult ProviderLinux::getProcessInfo(const std::vector<std::string>& /*names*/,
                                                const std::vector<unsigned>& /*pids*/) {
    // No process metrics service yet: no process groups.
    nlohmann::json data = nlohmann::json::object();
    return ProcessInfoResult{ProcessInfoResult::countOf(data), std::move(data)};
}

SystemEventsInfoResult ProviderLinux::getSystemEventsInfo() {
    // No journal reader yet: no entries.
    SystemEventsInfoResult result;
    result.eventList = &eventSourceTable_;
    return result;
}

int ProviderLinux::getSystemEventListSize() {
    return static_cast<int>(eventSourceTable_.size());
}
