#pragma once

#include <memory>
#include <string>
#include <vector>

#include "neural/neuron.h"
#include "neural/receptor.h"
#include "neural/system.h"

namespace zerv::testing {

// The monitor's one-neuron set-up: space 100, one entry "IN", one synapse at
// (50, 50, 50) with k1 1.2, one receptor starting at (50, 50, 60) whose single
// reference scope is its start.
inline std::unique_ptr<Neuron> makeRatingNeuron() {
    auto n = std::make_unique<Neuron>(100, 3, 0, std::vector<std::string>{"IN"});
    n->doCreateNewSynapse("IN", {50.0f, 50.0f, 50.0f}, 1.2f, 0, 0);
    n->doCreateNewReceptor({50.0f, 50.0f, 60.0f});
    return n;
}

// Rates one reading the way the monitor does; returns the deviation.
inline float rate(Neuron& n, float value) {
    n.setLearned(true);
    n.doPrepare();
    n.doSignalSendEntry("IN", value, static_cast<long>(n.getTime()));
    return n.doComparePattern(0).second;
}

// Selects the default back-end for the test and restores verbosity afterwards.
struct EngineGuard {
    EngineGuard() { System::setComputeBackend(0, 0); }
    ~EngineGuard() {
        System::setVerbosityLevel(1);
        System::setComputeBackend(0, 0);
    }
};

}  // namespace zerv::testing

namespace zerv::testing {

// Entries "a" and "b" feed "alpha"; "beta" reads "alpha"'s output.
inline const char* const TwoNeuronDocument = R"({
  "name": "pair", "desc": "two neurons", "version": "1",
  "entries": ["a", "b"], "output_signals": ["beta"],
  "neurons": [
    {"name": "alpha", "size": 100, "dimensions": 3, "input_signals": ["a", "b"],
     "synapses": [{"entry": 0, "position": [50, 50, 50]}, {"entry": 1, "position": [50, 50, 40]}],
     "receptors": [{"position": [50, 50, 60], "scopes": [[50, 50, 60]]}]},
    {"name": "beta", "size": 100, "dimensions": 3, "input_signals": ["alpha"],
     "synapses": [{"entry": 0, "position": [50, 50, 50]}],
     "receptors": [{"position": [50, 50, 60], "scopes": [[50, 50, 60]]},
                   {"position": [50, 60, 50], "scopes": [[50, 60, 50]]}]}
  ]})";

}  // namespace zerv::testing
