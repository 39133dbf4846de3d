// Rating of the hardware parameter list against the model: the Monitor's
// model loading, doProcessData and doAnalyzeData.
#include <algorithm>
#include <exception>
#include <string>

#include "analysis/monitor.h"
#include "analysis/parameter_rating.h"
#include "app/cacheservice.h"
#include "app/json_text.h"
#include "app/utilities.h"
#include "neural/neuralnet.h"
#include "neural/neuron.h"

namespace {

const char* const Module = "analyzer";
const char* const ModelResource = "n3-model-data-2k";
// Passed as the log level of every message this file writes.
const int LogLevel = 4;

// True only when the key exists and holds a string.
bool isText(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

bool isNumber(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number();
}

// The device's text under key; empty when it is missing or not a text.
std::string textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void Monitor::doLoadModel() {
    // Created before any check, so network is never null after construction even when the resource
    // is missing.
    network = std::make_unique<zerv::NeuralNet>();
    // Only the first record is read as the structure.
    const std::vector<std::string> records = CacheService::doRead(ModelResource, "etc", false, true, false);
    if (records.empty()) {
        Utilities::Log(Module, {"Error loading model"}, 0, LogLevel);
        return;
    }
    // A model the engine reads only in part still rates with the neurons it has.
    if (!network->setStructure(records.front()))
        Utilities::Log(Module, {"Error loading model:", network->getStructureError()}, 0, LogLevel);
    Utilities::Log(Module, {"Loaded model", network->getName()}, 2, LogLevel);
}

float Monitor::doProcessData(const std::string& type, const std::string& group, float value,
                             const std::string& name) {
    // A negative reading is rated as 0, but isExcluded still sees the original value, so a -128
    // motherboard temperature is recognised.
    const float v = value < 0 ? 0.0f : value;
    if (rating::isExcluded(type, group, value, name)) return 0.0f;
    const std::string neuronName = rating::neuronName(group, name);
    zerv::Neuron* neuron = network->getNeuron(neuronName);
    if (neuron == nullptr) return 0.0f;
    try {
        // Rating mode, the reverse of the teaching in buildModelStructure.
        neuron->setLearned(true);
        neuron->doPrepare();
        neuron->doSignalSendEntry("IN", v, static_cast<long>(neuron->getTime()));
        // The deviation is the second member of the comparison with scope 0, made finite so the
        // list's text always holds a number.
        return rating::finiteDeviation(neuron->doComparePattern(0).second);
    } catch (const std::exception& e) {
        // An extreme reading can push a receptor out of the neuron's space;
        // that one reading is not rated and the rest of the list goes on.
        if (loggedFaults.first("engine\n" + neuronName))
            Utilities::Log(Module, {"Error rating", name + ":", e.what()}, 0, LogLevel);
        return 0.0f;
    }
}

// Info parameters need a text name, id and group and a numeric value; health ("additional") ones
// need a text name and value. The first failed check names the fault, and each distinct fault is
// logged once.
bool Monitor::isWellFormed(const nlohmann::json& parameter, bool additional) {
    const char* fault = nullptr;
    if (!parameter.is_object())
        fault = "a parameter that is not an object";
    else if (!isText(parameter, "name"))
        fault = "a parameter without a text name";
    else if (additional && !isText(parameter, "value"))
        fault = "a health parameter whose value is not a text";
    else if (!additional && !isText(parameter, "id"))
        fault = "a parameter without a text id";
    else if (!additional && !isText(parameter, "group"))
        fault = "a parameter without a text group";
    else if (!additional && !isNumber(parameter, "value"))
        fault = "a parameter whose value is not a number";
    if (fault == nullptr) return true;
    if (loggedFaults.first(std::string("form\n") + fault))
        Utilities::Log(Module, {"Skipping", std::string(fault) + ";", "the rest of the list is rated"}, 1, LogLevel);
    return false;
}

float Monitor::doRateDevice(nlohmann::json& device, const std::string& historyKey) {
    float sum = 0.0f;
    // Reset each cycle, then counted up by annotate.
    device["deviated_count"] = 0;
    const std::string hwName = textOf(device, "name");
    const std::string hwType = textOf(device, "type");

    // raw is compared before capping: deviation 0.003 gives raw 1 (not deviated), 0.005 gives 2
    // (deviated, event raised), 0.02 gives raw 10, stored as level 5.
    const auto annotate = [&](nlohmann::json& parameter, float deviation, const std::string& type) {
        const int raw = rating::rawLevel(deviation);
        const int level = std::min(raw, rating::MaxLevel);
        parameter["deviation"] = static_cast<double>(deviation);
        parameter["level"] = level;
        parameter["deviated_flag"] = raw > rating::DeviatedAbove;
        if (raw > rating::DeviatedAbove) {
            device["deviated_count"] = device["deviated_count"].get<int>() + 1;
            onGenerateEvent(level, hwName, type, parameter);
        }
        return level;
    };

    // operator[] on a non-const object adds a null "info" (and below "additional") to a device
    // that lacks it; is_array then skips it.
    nlohmann::json& info = device["info"];
    if (info.is_array()) {
        for (nlohmann::json& parameter : info) {
            if (!isWellFormed(parameter, false)) continue;
            const std::string name = parameter["name"].get<std::string>();
            const std::string group = parameter["group"].get<std::string>();
            // toFloat keeps a double beyond the float range from an undefined conversion.
            const float value = rating::toFloat(parameter["value"].get<double>());
            const float deviation = doProcessData(hwType, group, value, name);
            sum += deviation;
            const int level = annotate(parameter, deviation, hwType);
            onParameterInfo(historyKey, group, name, value, deviation, level);
        }
    }

    nlohmann::json& additional = device["additional"];
    if (!additional.is_array()) return sum;
    for (nlohmann::json& parameter : additional) {
        if (!isWellFormed(parameter, true)) continue;
        const std::string name = parameter["name"].get<std::string>();
        const std::string valueText = parameter["value"].get<std::string>();
        try {
            // stof ignores trailing text after a leading number, and throws on text with no number
            // or one out of range.
            const float value = std::stof(valueText);
            // Health values are always rated as type "Storage", group "Status".
            const float deviation = doProcessData("Storage", "Status", value, name);
            sum += deviation;
            const int level = annotate(parameter, deviation, "Storage");
            onParameterInfo(historyKey, "Status", name, value, deviation, level);
        } catch (const std::exception& e) {
            // A health value that is no number ("stof"), or out of range: that
            // parameter stays unrated; logged once per parameter and fault.
            if (loggedFaults.first("additional\n" + hwName + "\n" + name + "\n" + e.what()))
                Utilities::Log(Module, {e.what()}, 0, LogLevel);
        }
    }
    return sum;
}

void Monitor::doAnalyzeData(nlohmann::json& devices) {
    float sum = 0.0f;
    if (devices.is_array()) {
        // The history key of every object, told to the page with the list.
        const std::vector<std::string>& keys = historyKeys.annotate(devices);
        std::size_t index = 0;
        for (nlohmann::json& device : devices) {
            const std::string& key = keys[index++];
            if (!device.is_object()) {
                if (loggedFaults.first("device"))
                    Utilities::Log(Module, {"Skipping a device that is not an object"}, 1, LogLevel);
                continue;
            }
            sum += doRateDevice(device, key);
        }
    }
    // Called on every cycle, even when devices is not an array, with sum 0.
    onMonitorData(jsontext::dump(devices), sum);
}
