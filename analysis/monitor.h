#pragma once
// The analysis component: rates every reading of the hardware list and
// classifies journal entries into events, reporting through three callbacks.
// Used by the processing thread only.
//
// The rating against the neural model is still to be written: for now
// doAnalyzeData leaves its input unchanged and raises no callback.
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/monitor_callbacks.h"
#include "analysis/system_event_analysis.h"
#include "sources/system_event_info.h"

class Monitor {
public:
    Monitor(const MonitorDataCallback& onMonitorData, const GenerateEventCallback& onGenerateEvent,
            const ParameterInfoCallback& onParameterInfo);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Rates and annotates the hardware parameter list in place.
    void doAnalyzeData(nlohmann::json& devices);
    // Classifies the entries and counts them per source in the table, in place.
    // Returns the number of entries.
    float doAnalyzeSystemEvents(std::vector<SystemEventInfo>& events, nlohmann::json& eventList);

private:
    // Per-source journal entry counts, from the cache entry "system-event-reader-list".
    nlohmann::json systemEventCounters = SystemEventAnalysis::doLoadCounters();
    MonitorDataCallback onMonitorData;
    GenerateEventCallback onGenerateEvent;
    ParameterInfoCallback onParameterInfo;
};
