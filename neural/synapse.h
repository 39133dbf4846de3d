/*
 * Declares the synapse nested in Neuron. It holds a shared position, the rate constants with
 * snapshots taken by doPrepare, the Gamma state with a one-step saved copy, and a queue of Gamma
 * values indexed by time.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "neural/neuron.h"
#include "neural/position.h"

namespace zerv {

// A fixed point of the neuron's space that turns its entry's inputs into a
// response state Gamma (a leaky accumulator). Copies share the position.
class Neuron::Synapse {
public:
    Synapse();
    Synapse(std::shared_ptr<Position> pos, float k1, float lambda, long tl, int type);
    Synapse(const Synapse& other);
    Synapse& operator=(const Synapse&) = delete;

    void doIn(float x);
    void doRollback();
    void doReset();
    void doPrepare();
    void setGamma(float g);
    bool doInFromQueue(long t);
    void doSendToQueue(float, float) {}

    Position* getPos() const { return Pos.get(); }
    float getk1() const { return k1; }
    float getk2() const { return k2; }
    float getLambda() const { return Lambda; }
    int64_t getTl() const { return Tl; }
    float getGamma() const { return Gamma; }
    float getdGamma() const { return dGamma; }
    int64_t getQSize() const { return QSize.load(); }
    int getNeurotransmitterType() const { return NeurotransmitterType; }
    void setk1(float v) { k1 = v; }
    void setk2(float v) { k2 = v; }
    void setLambda(float v) { Lambda = v; }

private:
    // Shared with copies, so a change made through getPos shows in every copy.
    std::shared_ptr<Position> Pos;
    float k1Saved = 0, k2Saved = 0;
    float k1 = 0;
    float k2 = 0;
    float Lambda = 0;
    int NeurotransmitterType = 0;
    int64_t Tl = 0;
    float Gamma = 0, dGamma = 0;
    float GammaSaved = 0, dGammaSaved = 0;
    // Stays at -1 until doReset sets it to 0 or doInFromQueue records the replayed time.
    int64_t QueueIndex = -1;
    std::vector<float> Queue;
    // Atomic, unlike the queue itself; doInFromQueue accepts t only below this value.
    std::atomic<int64_t> QSize{0};
};

}  // namespace zerv
