#pragma once
// The analysis component: rates every reading of the hardware list and
// classifies journal entries into events, reporting through three callbacks.
// Used by the processing thread only.
//
// Rating: every reading is fed to the model's neuron for it (model resource
// "n3-model-data-2k", loaded once) and compared with the neuron's reference
// scopes; the distance is the reading's deviation (monitor_rating.cpp).
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/history_keys.h"
#include "app/log_rate.h"
#include "analysis/monitor_callbacks.h"
#include "analysis/system_event_analysis.h"
#include "sources/system_event_info.h"

namespace zerv {
class NeuralNet;
}

class Monitor {
public:
    Monitor(const MonitorDataCallback& onMonitorData, const GenerateEventCallback& onGenerateEvent,
            const ParameterInfoCallback& onParameterInfo);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Rates and annotates the hardware parameter list in place.
    void doAnalyzeData(nlohmann::json& devices);
    // The deviation of one reading (device type, group, value, parameter name);
    // 0 for an excluded reading, one the model has no neuron for, or one the
    // engine fails on.
    float doProcessData(const std::string& type, const std::string& group, float value, const std::string& name);
    // Classifies the entries and counts them per source in the table, in place.
    // Returns the number of entries.
    float doAnalyzeSystemEvents(std::vector<SystemEventInfo>& events, nlohmann::json& eventList);

private:
    // Per-source journal entry counts, from the cache entry "system-event-reader-list".
    nlohmann::json systemEventCounters = SystemEventAnalysis::doLoadCounters();
    MonitorDataCallback onMonitorData;
    GenerateEventCallback onGenerateEvent;
    ParameterInfoCallback onParameterInfo;

    // Rating (monitor_rating.cpp).
    void doLoadModel();
    float doRateDevice(nlohmann::json& device, const std::string& historyKey);
    bool isWellFormed(const nlohmann::json& parameter, bool additional);
    std::unique_ptr<zerv::NeuralNet> network;
    LogRate loggedFaults{LogRate::Once};
    history_keys::Annotator historyKeys;
};
