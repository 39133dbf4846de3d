/*
 * Keeps the three callbacks, loads the rating model at construction so doProcessData can use it,
 * and hands journal entries to SystemEventAnalysis with this monitor's own counters.
 */
#include "analysis/monitor.h"

#include "neural/neuralnet.h"

Monitor::Monitor(const MonitorDataCallback& onMonitorData_, const GenerateEventCallback& onGenerateEvent_,
                 const ParameterInfoCallback& onParameterInfo_)
    : onMonitorData(onMonitorData_), onGenerateEvent(onGenerateEvent_), onParameterInfo(onParameterInfo_) {
    doLoadModel();
}

Monitor::~Monitor() = default;

float Monitor::doAnalyzeSystemEvents(std::vector<SystemEventInfo>& events, nlohmann::json& eventList) {
    return SystemEventAnalysis::doAnalyzeSystemEvents(events, eventList, systemEventCounters, onGenerateEvent);
}
