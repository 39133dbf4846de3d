// The network's side of the inspector link: opening it, and the documents it sends.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "neural/interlink.h"
#include "neural/neuralnet.h"
#include "neural/profiler.h"
#include "neural/receptor.h"
#include "neural/system.h"

namespace zerv {

using json = nlohmann::json;

namespace {

json coordinates(const Position& p) {
    json out = json::array();
    for (unsigned i = 0; i < p.getDimensionsCount(); ++i) out.push_back(static_cast<double>(p.getPositionValue(i)));
    return out;
}

}  // namespace

void NeuralNet::doInterlinkInit(int port, int timeout, const std::string& host) {
    InspectorLink.reset();  // a second opening replaces the first link (its server is stopped)
    InspectorLink = std::make_unique<Interlink>(port, timeout, host);
    if (!LinkCallbacksAttached) {
        Profiler::doAttachCallback(this, 1, [](NeuralNet* net) { net->doCollectOutputs(); });
        Profiler::doAttachCallback(this, 0, [](NeuralNet* net) { net->doInterlinkSyncData(); });
        LinkCallbacksAttached = true;
    }
    if (!InspectorLink->isInterlinked()) return;
    const std::string structure = InspectorLink->getStructure();
    if (structure.empty()) return;
    // The inspector's structure replaces the network only when it reads in full:
    // a broken document must not leave a half-built network behind.
    NeuralNet scratch{NoBackendSelection{}};
    if (!scratch.setStructure(structure)) {
        if (System::getVerbosityLevel() > 0)
            std::cerr << "Interlink structure rejected: " << scratch.getStructureError() << std::endl;
        return;
    }
    setStructure(structure);
}

void NeuralNet::doCollectOutputs() {
    // Nothing is gathered while the link is down, so the history cannot grow
    // without bound on a network whose inspector went away.
    if (!isLinkUp()) return;
    size_t i = 0;
    for (auto& item : Neurons) {
        if (OutputHistory.size() <= i) OutputHistory.resize(i + 1);
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(item.second->doSignalReceive(-1).second));
        OutputHistory[i].push_back(text);
        ++i;
    }
}

void NeuralNet::doInterlinkSyncStructure() {
    if (isLinkUp()) InspectorLink->doUpdateStructure(getStructure(true));
}

void NeuralNet::doInterlinkSyncData() {
    if (!isLinkUp()) {
        OutputHistory.clear();
        return;
    }
    json neurons = json::array();
    json metrics = json::array();
    size_t i = 0;
    for (auto& item : Neurons) {
        Neuron& n = *item.second;
        json neuron = json::object();
        neuron["name"] = n.getName();
        json receptors = json::array();
        for (long r = 0; r < n.getReceptorsCount(); ++r) {
            Neuron::Receptor* receptor = n.getReceptor(r);
            json object = json::object();
            json phantom = coordinates(*receptor->getPosf());
            if (!phantom.empty()) object["phantom"] = std::move(phantom);
            json scopes = json::array();
            for (const Position& scope : receptor->getScopes()) scopes.push_back(coordinates(scope));
            if (!scopes.empty()) object["scopes"] = std::move(scopes);
            object["sensitivity"] = static_cast<double>(receptor->getRs());
            receptors.push_back(std::move(object));
        }
        if (!receptors.empty()) neuron["receptors"] = std::move(receptors);
        neurons.push_back(std::move(neuron));

        json metric = json::object();
        metric["name"] = n.getName();
        metric["output_signal"] = i < OutputHistory.size() ? json(OutputHistory[i]) : json::array();
        metric["total_time"] = n.getTime();
        metrics.push_back(std::move(metric));
        ++i;
    }
    OutputHistory.clear();
    json model = json::object();
    model["neurons"] = std::move(neurons);
    InspectorLink->doUpdateModelData(model.dump());
    InspectorLink->doUpdateMetrics(metrics.dump());
}

}  // namespace zerv
