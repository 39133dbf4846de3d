/*
 * Performs one neuron step. The entries feed their synapses, and each receptor is pushed by the
 * sum of the synapses' pushes and stores its field sum. The neuron's output is the mean push
 * length over all receptors. The processing mode is read once: mode 1 prepares locked receptors
 * and finalizes the entries afterwards, while mode 2 holds back locked receptors that would leave
 * every scope and rolls the entries back on a zero output. ComputeBackendDefault runs this step
 * with modes on the caller's thread.
 */
#include "neural/default.h"

#include "neural/entry.h"
#include "neural/neuron.h"
#include "neural/receptor.h"
#include "neural/synapse.h"

namespace zerv {

void doNeuronStep(Neuron& neuron, bool withModes) {
    const unsigned xm = neuron.getXm();
    const unsigned dims = neuron.getDimensionsCount();
    // Scratch positions live on the stack; up to three coordinates are inline,
    // so a step allocates nothing.
    Position totalShift(xm, dims);
    Position shift(xm, dims);
    const Position origin(xm, dims);
    const int mode = withModes ? neuron.getProcessingMode() : 0;

    // The entries are processed before any synapse field is read in this step.
    neuron.doProcessEntries();

    float influence = 0.0f;
    const long receptors = neuron.getReceptorsCount();
    const long entries = neuron.getEntriesCount();
    for (long ri = 0; ri < receptors; ++ri) {
        Neuron::Receptor* receptor = neuron.getReceptor(ri);
        if (receptor->isLocked() && mode == 1) receptor->doPrepare();
        Position& p = receptor->getActivePos();
        totalShift.doZeroPosition();
        float fiSum = 0.0f;
        for (long ei = 0; ei < entries; ++ei) {
            const Neuron::Entry* entry = neuron.getEntry(ei);
            const long synapses = entry->getSynapsesCount();
            for (long si = 0; si < synapses; ++si) {
                const Neuron::Synapse* synapse = entry->getSynapse(si);
                Position* s = synapse->getPos();
                const float r = s->getDistanceFrom(&p);
                const auto fi = Computer::getFiFunctionValue(synapse->getLambda(), synapse->getGamma(),
                                                             synapse->getdGamma(), r);
                // A receptor exactly on the synapse has no direction to be pushed in
                // (the push would be 0/0); it is not pushed by that synapse.
                if (fi.second > 0.0f && r > 0.0f) {
                    // The push has length sqrt(dγ·m) and points from the synapse towards the
                    // receptor, that is, away from the synapse.
                    Computer::getNewPosition(&shift, &p, s, Computer::getFiVectorLength(fi.second), r);
                    totalShift.doAdd(&shift);
                }
                fiSum = fiSum + fi.first;
            }
        }
        if (receptor->isLocked() && mode == 2) {
            Position moved(p);
            moved.doAdd(&totalShift);
            const auto& scopes = receptor->getScopes();
            if (!scopes.empty()) {
                float m = Position::getDistance(moved, scopes.front());
                for (size_t j = 1; j < scopes.size(); ++j) {
                    const float d = Position::getDistance(moved, scopes[j]);
                    if (d < m) m = d;
                }
                // In mode 2, a locked receptor whose moved position is more than 1e-5 from its
                // nearest scope is left unchanged: it gets no field, no move and no influence, yet
                // it still counts in the mean below.
                if (static_cast<double>(m) > 0.00001) continue;
            }
        }
        receptor->setFi(fiSum);
        receptor->doUpdatePos(&totalShift);
        influence = influence + Computer::getReceptorInfluenceValue(receptor->doCheckActive(), receptor->getdFi(),
                                                                    &totalShift, const_cast<Position*>(&origin));
        receptor->doUpdateSensitivityValue();
    }
    const float out = influence / static_cast<float>(receptors);
    neuron.doFinalizeInput(out);

    if (!withModes || !neuron.isLearned()) return;
    // In mode 2 a zero output undoes, through the entries, the synapses' changes of this step; in
    // mode 1 those changes are finalized instead.
    if (mode == 2 && out == 0.0f) {
        for (long ei = 0; ei < entries; ++ei) neuron.getEntry(ei)->doRollback();
    } else if (mode == 1) {
        for (long ei = 0; ei < entries; ++ei) neuron.getEntry(ei)->doFinalize();
    }
}

void ComputeBackendDefault::doProcess(void* host) { doNeuronStep(*static_cast<Neuron*>(host), true); }

}  // namespace zerv
