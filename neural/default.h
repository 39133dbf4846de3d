#pragma once

#include <vector>

#include "neural/computer.h"

namespace zerv {

class Neuron;

// One neuron step: entries feed their synapses, the synapses' fields push the
// receptors, the mean push length becomes the output. withModes applies the
// effects of the neuron's processing mode (the multithread workers leave them out).
// Raises Error 8 when a push carries a receptor past the space bound; the output
// is then not written.
void doNeuronStep(Neuron& neuron, bool withModes);

// Steps a neuron at once on the calling thread. It keeps no scratch state of
// its own, so neurons of different networks may be stepped on different threads.
class ComputeBackendDefault : public Computer {
public:
    void doRegisterHost(const std::vector<void*>&) override {}
    void doUnregisterHost() override {}
    void doWaitTarget() override {}
    void doProcess(void* host) override;
};

}  // namespace zerv
