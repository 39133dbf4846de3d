#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "neural/neuron.h"
#include "neural/synapse.h"

namespace zerv {

// A named input port of a neuron: buffers the values given for each time and
// feeds them, one step at a time, to its synapses.
class Neuron::Entry {
public:
    Entry();
    Entry(const Entry& other);
    Entry& operator=(const Entry&) = delete;

    void doIn(float x, long t);
    bool doCheckState(long t) const { return tIn >= t; }
    void doProcess();
    float getIn();
    void doPrepare();
    void doFinalize();
    void doRollback();
    void doReserveSignalBuffer(unsigned long n);
    void doAddSynapse(std::shared_ptr<Position> pos, unsigned xm, float k1, long tl, int type);

    void setLambda(float v);
    void setk1(float v);
    void setk2(float v);
    Synapse* getSynapse(long i) const { return Synapses[static_cast<size_t>(i)].get(); }
    long getSynapsesCount() const { return static_cast<long>(Synapses.size()); }
    int64_t getTIn() const { return tIn; }
    int64_t getBufferFill() const { return BufferFill; }

private:
    // Index of the oldest input not yet fed, or -1 when there is none.
    int64_t pendingIndex() const;

    std::vector<std::unique_ptr<Synapse>> Synapses;
    int64_t Processed = 0;
    int64_t tIn = -1;
    std::vector<float> Buffer;
    int64_t BufferSize = 1;
    int64_t BufferFill = 0;
};

}  // namespace zerv
