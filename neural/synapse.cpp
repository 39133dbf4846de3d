/*
 * Implements the synapse's Gamma update, with a one-step undo and replay of queued Gamma values by
 * time index.
 */
#include "neural/synapse.h"

#include "neural/computer.h"

namespace zerv {

Neuron::Synapse::Synapse() : Pos(std::make_shared<Position>()) {}

// k2 starts at a thousand times k1; for example, k1 0.002 gives k2 2.
Neuron::Synapse::Synapse(std::shared_ptr<Position> pos, float k1v, float lambda, long tl, int type)
    : Pos(std::move(pos)),
      k1Saved(k1v),
      k2Saved(1000.0f * k1v),
      k1(k1v),
      k2(1000.0f * k1v),
      Lambda(lambda),
      NeurotransmitterType(type),
      Tl(tl) {}

// The copy shares the position, takes the source's current k1 and k2 as its saved values, and
// starts with an empty queue.
Neuron::Synapse::Synapse(const Synapse& other)
    : Pos(other.Pos),
      k1Saved(other.k1),
      k2Saved(other.k2),
      k1(other.k1),
      k2(other.k2),
      Lambda(other.Lambda),
      NeurotransmitterType(other.NeurotransmitterType),
      Tl(other.Tl),
      Gamma(other.Gamma),
      dGamma(other.dGamma) {}

void Neuron::Synapse::doIn(float x) {
    const float g = Computer::getGammaFunctionValue(Gamma, k1, k2, x);
    // Saving before the update lets doRollback undo only the last doIn; a second doIn overwrites
    // the saved pair.
    GammaSaved = Gamma;
    dGammaSaved = dGamma;
    dGamma = g - Gamma;
    Gamma = g;
}

void Neuron::Synapse::doRollback() {
    Gamma = GammaSaved;
    dGamma = dGammaSaved;
}

void Neuron::Synapse::doReset() {
    Gamma = 0;
    dGamma = 0;
    QueueIndex = 0;
    QSize.store(0);
    Queue.clear();
}

void Neuron::Synapse::doPrepare() {
    k1Saved = k1;
    k2Saved = k2;
}

void Neuron::Synapse::setGamma(float g) {
    dGamma = g - Gamma;
    Gamma = g;
}

bool Neuron::Synapse::doInFromQueue(long t) {
    if (t >= QSize.load() || t < 0 || static_cast<size_t>(t) >= Queue.size()) return false;
    // A repeated t leaves Gamma and dGamma untouched. Otherwise, Gamma 0.4 with Queue[3] 0.7 and t
    // 3 gives dGamma 0.3.
    if (t == QueueIndex) return true;
    setGamma(Queue[static_cast<size_t>(t)]);
    QueueIndex = t;
    return true;
}

}  // namespace zerv
