#include "analysis/monitor.h"

Monitor::Monitor(const MonitorDataCallback& onMonitorData_, const GenerateEventCallback& onGenerateEvent_,
                 const ParameterInfoCallback& onParameterInfo_)
    : onMonitorData(onMonitorData_), onGenerateEvent(onGenerateEvent_), onParameterInfo(onParameterInfo_) {}

Monitor::~Monitor() = default;

void Monitor::doAnalyzeData(nlohmann::json& /*devices*/) {
    // Rating is not written yet; the list stays as the hardware reader built it.
}

float Monitor::doAnalyzeSystemEvents(std::vector<SystemEventInfo>& events, nlohmann::json& eventList) {
    return SystemEventAnalysis::doAnalyzeSystemEvents(events, eventList, systemEventCounters, onGenerateEvent);
}
